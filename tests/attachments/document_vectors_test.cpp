// A person's document searched by meaning: its passages' vectors made by a
// real (tiny, generated) embedding model, kept beside its record and read
// back, made again when they are another document's or model's, gone with
// the document; and a passage that shares no word with the question found by
// its vector.

#include "attachments/document_vectors.h"

#include <fstream>

#include <gtest/gtest.h>

#include "attachments/document_retrieval.h"
#include "rag/embedding_fixture.h"

namespace quillon::attachments {
namespace {

constexpr const char* kConversation = "7d0c2a9e-1b2c-4d3e-8f00-123456789abc";

class DocumentVectors : public rag::testing::EmbeddingTest {
protected:
    Result<std::filesystem::path> data_dir() const { return m_dir.path() / "data"; }

    StoredDocument saved(const std::string& id, const std::vector<std::string>& pages) {
        StoredDocument document;
        document.attachment = id;
        document.name = "Бумага.txt";
        document.sha256 = std::string(64, 'b');
        document.format = "text";
        document.pages = pages;
        std::vector<rag::PageText> texts;
        for (const std::string& page : pages) texts.push_back({page, {}});
        document.passages = rag::split_document_passages(texts);
        EXPECT_TRUE(*save_document(data_dir(), kConversation, document, nullptr));
        return document;
    }
    std::filesystem::path vectors_file(const std::string& id) const {
        return *document_vectors_path(data_dir(), kConversation, id);
    }
};

TEST_F(DocumentVectors, AreMadeOnceKeptBesideTheRecordAndMadeAgainWhenStale) {
    rag::EmbeddingEngine engine;
    EXPECT_FALSE(document_passage_vectors(data_dir(), kConversation, {}, engine)) << "no model, no vectors";
    load(engine);
    const StoredDocument document = saved("00000000000000aa", {"Договор аренды квартиры.", "Акт приёма квартиры."});
    ASSERT_EQ(document.passages.size(), 2u);

    const auto made = document_passage_vectors(data_dir(), kConversation, document, engine);
    ASSERT_TRUE(made);
    ASSERT_EQ(made->size(), 2u);
    EXPECT_EQ(made->front().size(), engine.embedding_dimension());
    ASSERT_TRUE(std::filesystem::exists(vectors_file(document.attachment)));

    // What the file holds is what the next question gets: written over with
    // other vectors for the same passages and model, those come back.
    std::vector<std::string> texts;
    for (const auto& passage : document.passages) texts.push_back(passage.text);
    const rag::PassageVectorSet other(2, std::vector<float>(engine.embedding_dimension(), 0.125f));
    const auto model_size = engine.vector_cache_location()->model_file_size;
    const auto write = [&](const rag::PassageVectorSet& vectors, std::uint64_t fingerprint) {
        const auto bytes = rag::encode_vector_cache(vectors, fingerprint, model_size);
        std::ofstream(vectors_file(document.attachment), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(other, rag::texts_fingerprint(texts));
    EXPECT_EQ(*document_passage_vectors(data_dir(), kConversation, document, engine), other);

    // Vectors of other passages are made again, and the file with them.
    write(other, rag::texts_fingerprint(std::vector<std::string>{"другой", "текст"}));
    EXPECT_EQ(*document_passage_vectors(data_dir(), kConversation, document, engine), *made);
    EXPECT_EQ(*document_passage_vectors(data_dir(), kConversation, document, engine), *made);
    EXPECT_EQ(rag::read_vector_cache_file(vectors_file(document.attachment),
                                          {engine.embedding_dimension(), 2, rag::texts_fingerprint(texts), model_size}),
              *made);

    // A stop between passages gives none and writes none.
    const StoredDocument second = saved("00000000000000bb", {"Квитанция.", "Чек."});
    EXPECT_FALSE(document_passage_vectors(data_dir(), kConversation, second, engine, [] { return true; }));
    EXPECT_FALSE(std::filesystem::exists(vectors_file(second.attachment)));

    // The vectors go with the document, and a removed one does not get them back.
    ASSERT_TRUE(remove_document(data_dir(), kConversation, document.attachment));
    EXPECT_FALSE(std::filesystem::exists(vectors_file(document.attachment)));
    EXPECT_TRUE(document_passage_vectors(data_dir(), kConversation, document, engine));
    EXPECT_FALSE(std::filesystem::exists(vectors_file(document.attachment)));
}

TEST_F(DocumentVectors, APassageWithoutTheQuestionsWordsIsFoundByMeaning) {
    rag::EmbeddingEngine engine;
    load(engine);
    // The second page has only short words and stop words, so no term: by
    // words the question finds nothing there, and the document is given by
    // its beginning.
    const std::string question = "да, так и вот, но не всё: мне в нём не был";
    const StoredDocument document =
        saved("00000000000000cc", {"Договор аренды квартиры заключён на одиннадцать месяцев.", question});
    const std::vector<std::string> queries = {question};
    const auto by_words = retrieve_document_passages({document}, queries, 1);
    ASSERT_EQ(by_words.size(), 1u);
    EXPECT_EQ(by_words.front().page, 1u);

    const DocumentMeaning meaning = document_meaning(data_dir(), kConversation, {document}, queries, engine);
    ASSERT_EQ(meaning.queries.size(), 1u);
    ASSERT_EQ(meaning.documents.size(), 1u);
    ASSERT_TRUE(meaning.queries.front() && meaning.documents.front());
    const auto by_meaning = retrieve_document_passages({document}, queries, 1, meaning);
    ASSERT_EQ(by_meaning.size(), 1u);
    EXPECT_EQ(by_meaning.front().page, 2u);
}

}  // namespace
}  // namespace quillon::attachments
