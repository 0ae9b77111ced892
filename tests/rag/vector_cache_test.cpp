#include "rag/vector_cache.h"

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rag/embedding_fixture.h"
#include "rag/retrieval.h"
#include "support/files.h"

namespace quillon::rag {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

KnowledgeIndex index_of(std::vector<std::string> documents) { return build_knowledge_index(documents); }

TEST(VectorCacheFormat, FingerprintSeparatesPassagesAndStartsFromTheOffsetBasis) {
    EXPECT_EQ(corpus_fingerprint(index_of({})), 0xcbf29ce484222325ULL);
    // 64-bit FNV-1a of "a", then 0xFF.
    std::uint64_t expected = 0xcbf29ce484222325ULL;
    for (std::uint8_t byte : {std::uint8_t{'a'}, std::uint8_t{0xFF}}) expected = (expected ^ byte) * 0x100000001b3ULL;
    EXPECT_EQ(corpus_fingerprint(index_of({"a"})), expected);
    // The same bytes cut into passages differently.
    EXPECT_NE(corpus_fingerprint(index_of({"ab\n## c"})), corpus_fingerprint(index_of({"a", "b\n## c"})));
}

TEST(VectorCacheFormat, TheFileIsAHeaderOfLittleEndianNumbersAndTheVectorsInOrder) {
    const PassageVectorSet vectors = {{1.0f, 0.0f, -2.0f}, {0.5f, 0.25f, 3.0f}};
    const auto bytes = encode_vector_cache(vectors, 0x0102030405060708ULL, 0x1122334455667788ULL);
    ASSERT_EQ(bytes.size(), 32u + 2 * 3 * 4);
    const std::vector<std::uint8_t> header = {
        'F', 'D', 'E', 'C', 1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0,       //
        8, 7, 6, 5, 4, 3, 2, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 32), header);
    // 1.0f, 0.0f, -2.0f as IEEE-754 single, low byte first.
    const std::vector<std::uint8_t> first_vector = {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 32, bytes.begin() + 44), first_vector);

    const VectorCacheExpectation expected{3, 2, 0x0102030405060708ULL, 0x1122334455667788ULL};
    EXPECT_EQ(decode_vector_cache(bytes, expected), vectors);
    EXPECT_EQ(encode_vector_cache({}, 7, 9).size(), 32u);
}

TEST(VectorCacheFormat, AFileThatDoesNotDescribeExactlyThisCorpusAndModelIsRejected) {
    const PassageVectorSet vectors = {{1.0f, 0.0f}, {0.0f, 1.0f}, {0.6f, 0.8f}};
    const VectorCacheExpectation expected{2, 3, 42, 1000};
    const auto good = encode_vector_cache(vectors, 42, 1000);
    ASSERT_TRUE(decode_vector_cache(good, expected).has_value());

    const auto patched = [&](std::size_t offset, std::uint8_t value) {
        auto bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    auto longer = good;
    longer.push_back(0);
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"31 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 31)},
        {"empty", {}},
        {"magic", patched(3, 'D')},
        {"version", patched(4, 2)},
        {"dimension", patched(8, 3)},
        {"count", patched(12, 4)},
        {"fingerprint", patched(16, 43)},
        {"model size", patched(24, 0xE9)},
        {"one byte longer", longer},
        {"one byte shorter", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 32)},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_vector_cache(c.bytes, expected).has_value()) << c.what;
}

// The passage vectors of a small corpus, with a tiny model as the embedding
// model.
class PassageVectorsTest : public testing::EmbeddingTest {
protected:
    const KnowledgeIndex index = index_of({"## Возврат товара\nчек", "## Вычет\nлечение", "## Паспорт\nзамена"});

    VectorCacheExpectation expectation(const EmbeddingEngine& engine) const {
        return {engine.embedding_dimension(), static_cast<std::uint32_t>(index.passages.size()),
                corpus_fingerprint(index), engine.vector_cache_location()->model_file_size};
    }
    std::optional<PassageVectorSet> cached(const EmbeddingEngine& engine) const {
        if (!std::filesystem::exists(cache_path())) return std::nullopt;
        return decode_vector_cache(bytes_of(quillon::testing::read_file(cache_path())), expectation(engine));
    }
    PassageVectorSet embedded(const EmbeddingEngine& engine) const {
        PassageVectorSet vectors;
        for (const auto& passage : index.passages) vectors.push_back(*engine.embed_text(passage.text, EmbedKind::passage));
        return vectors;
    }
};

TEST_F(PassageVectorsTest, AreBuiltOnceThenReadBackFromTheCacheFile) {
    EmbeddingEngine engine;
    load(engine);
    PassageVectors first_run;
    ensure_passage_vectors(index, engine, first_run);
    ASSERT_NE(first_run.current(), nullptr);
    EXPECT_EQ(*first_run.current(), embedded(engine));
    EXPECT_EQ(cached(engine), embedded(engine));
    EXPECT_EQ(std::filesystem::file_size(cache_path()), 32u + 3 * 64 * 4);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "models" / "embed-vectors.cache.tmp"));

    // A later run trusts a valid file: vectors planted in it are what it gets.
    const PassageVectorSet planted(3, std::vector<float>(64, 0.125f));
    quillon::testing::write_file(cache_path(), [&] {
        auto bytes = encode_vector_cache(planted, corpus_fingerprint(index), expectation(engine).model_file_size);
        return std::string(bytes.begin(), bytes.end());
    }());
    PassageVectors second_run;
    ensure_passage_vectors(index, engine, second_run);
    EXPECT_EQ(*second_run.current(), planted);

    // Once present, vectors are not looked at again.
    const auto stored = second_run.current();
    std::filesystem::remove(cache_path());
    ensure_passage_vectors(index, engine, second_run);
    EXPECT_EQ(second_run.current(), stored);
    EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

TEST_F(PassageVectorsTest, AnInvalidFileIsIgnoredAndRewritten) {
    EmbeddingEngine engine;
    load(engine);
    PassageVectors vectors;
    ensure_passage_vectors(index, engine, vectors);
    const std::string good = quillon::testing::read_file(cache_path());

    const auto patched = [&](std::size_t offset, char value) {
        std::string bytes = good;
        bytes[offset] = value;
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"31 bytes", good.substr(0, 31)},       {"magic", patched(0, 'X')},
        {"version", patched(4, 0)},             {"dimension", patched(8, 63)},
        {"count", patched(12, 2)},              {"fingerprint", patched(23, 1)},
        {"model size", patched(31, 1)},         {"one byte longer", good + '\0'},
        {"one byte shorter", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) {
        quillon::testing::write_file(cache_path(), c.bytes);
        PassageVectors next_run;
        ensure_passage_vectors(index, engine, next_run);
        ASSERT_NE(next_run.current(), nullptr) << c.what;
        EXPECT_EQ(*next_run.current(), embedded(engine)) << c.what;
        EXPECT_EQ(quillon::testing::read_file(cache_path()), good) << c.what;
    }
}

TEST_F(PassageVectorsTest, AnEmbeddingModelFileOfAnotherSizeMakesTheFileStale) {
    EmbeddingEngine engine;
    load(engine);
    PassageVectors first_run;
    ensure_passage_vectors(index, engine, first_run);
    const auto old_size = expectation(engine).model_file_size;

    // The next run finds a replaced model file of another size (one more
    // layer), with the same width.
    EmbeddingEngine next_engine;
    ASSERT_TRUE(
        next_engine.load_embedding_model(model_file("embed-2.gguf", 64, 7, 3), cache_path()).has_value());
    ASSERT_NE(expectation(next_engine).model_file_size, old_size);

    PassageVectors next_run;
    ensure_passage_vectors(index, next_engine, next_run);
    ASSERT_NE(next_run.current(), nullptr);
    EXPECT_EQ(*next_run.current(), embedded(next_engine));
    EXPECT_NE(*next_run.current(), *first_run.current());
    EXPECT_EQ(cached(next_engine), embedded(next_engine));
}

TEST_F(PassageVectorsTest, WithoutAModelNothingIsReadOrBuilt) {
    EmbeddingEngine engine;
    quillon::testing::write_file(cache_path(), "not a cache file");
    PassageVectors vectors;
    ensure_passage_vectors(index, engine, vectors);
    EXPECT_EQ(vectors.current(), nullptr);
    EXPECT_EQ(quillon::testing::read_file(cache_path()), "not a cache file");
}

TEST_F(PassageVectorsTest, WithoutACacheLocationOrItsDirectoryTheVectorsLiveInMemoryOnly) {
    EmbeddingEngine no_location;
    ASSERT_TRUE(no_location.load_embedding_model(model_file("embed.gguf"), make_error("no data directory")).has_value());
    PassageVectors vectors;
    ensure_passage_vectors(index, no_location, vectors);
    ASSERT_NE(vectors.current(), nullptr);
    EXPECT_EQ(*vectors.current(), embedded(no_location));

    EmbeddingEngine missing_directory;
    const auto nowhere = m_dir / "absent" / "embed-vectors.cache";
    ASSERT_TRUE(missing_directory.load_embedding_model(m_dir / "embed.gguf", nowhere).has_value());
    PassageVectors more_vectors;
    ensure_passage_vectors(index, missing_directory, more_vectors);
    ASSERT_NE(more_vectors.current(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "absent"));
    EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

TEST_F(PassageVectorsTest, AFileThatCouldNotBeWrittenLeavesNoTemporaryFileBehind) {
    EmbeddingEngine engine;
    load(engine);
    // The temporary file's name leads to a device that is always full.
    const auto temporary = m_dir / "models" / "embed-vectors.cache.tmp";
    std::filesystem::create_directories(temporary.parent_path());
    std::filesystem::create_symlink("/dev/full", temporary);
    PassageVectors vectors;
    ensure_passage_vectors(index, engine, vectors);
    ASSERT_NE(vectors.current(), nullptr) << "the vectors serve this run all the same";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    EXPECT_FALSE(std::filesystem::exists(cache_path()));
}

TEST_F(PassageVectorsTest, TwoConcurrentFirstRetrievalsEndWithOneSetOfVectorsAndOneValidFile) {
    EmbeddingEngine engine;
    load(engine);
    PassageVectors vectors;
    std::vector<std::future<std::vector<std::string>>> retrievals;
    for (int i = 0; i < 2; ++i)
        retrievals.push_back(std::async(std::launch::async, [&] {
            return retrieve_passages(index, engine, vectors, {"вычет за лечение"});
        }));
    for (auto& retrieval : retrievals) retrieval.get();
    ASSERT_NE(vectors.current(), nullptr);
    EXPECT_EQ(*vectors.current(), embedded(engine));
    EXPECT_EQ(cached(engine), embedded(engine));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "models" / "embed-vectors.cache.tmp"));
}

}  // namespace
}  // namespace quillon::rag
