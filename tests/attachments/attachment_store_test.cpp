// The records of attached documents: written whole, read back strictly, a
// broken record reported and left as it is, ids that could leave the folder
// refused, a stopped reading writing nothing.

#include "attachments/attachment_store.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillon::attachments {
namespace {

// Saves, loads and removes document records in a temporary data folder, and checks both the
// returned values and the files on disk. Most tests start from sample(), whose fields agree with
// each other, then change one thing or make one call that must be refused. Saving has three
// outcomes: an error, true for a written record, and false for a stopped one, which is why the
// tests look at the Result and at the value inside it. Loading returns good documents and problems
// side by side, so one bad record does not hide the others.
constexpr const char* kConversation = "0f5c2a9e-1b2c-4d3e-8f00-123456789abc";

// The parts must agree, or loading would report the record as broken. Pages count from 1, and a
// passage's last two numbers are its place on its page in characters, not bytes: "1. Предмет", the
// line break and "Кредит." make 10 + 1 + 7 = 18.
StoredDocument sample(const std::string& id, std::int64_t added_at) {
    StoredDocument document;
    document.attachment = id;
    document.name = "Договор «кредит».pdf";
    document.added_at = added_at;
    document.size = 12345;
    document.sha256 = std::string(64, 'a');
    document.format = "pdf";
    document.pages = {"1. Предмет\nКредит.", "2. Страхование\nСтраховка."};
    document.ocr_pages = {2};
    document.passages = {{"1. Предмет\nКредит.", 1, 0, 18}, {"2. Страхование\nСтраховка.", 2, 0, 25}};
    return document;
}

// Binary mode keeps the bytes as they are for an exact comparison. A file that cannot be opened
// gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AttachmentStore : public ::testing::Test {
protected:
    Result<std::filesystem::path> data_dir() const { return m_dir.path(); }
    // The path is spelled out here and not asked of the store, so the tests also hold the layout
    // on disk: attachments, then the conversation, then the id with ".json".
    std::filesystem::path record(const std::string& id) const {
        return m_dir.path() / "attachments" / kConversation / (id + ".json");
    }
    // GoogleTest builds a new fixture for each test, so no test sees the records of another.
    quillon::testing::TempDir m_dir;
};

TEST_F(AttachmentStore, RecordsReadBackInTheOrderTheyWereAdded) {
    // The document added first has the greater id, so an order by id or file name would put the
    // two the wrong way round.
    const std::string first = "00000000000000ff";
    const std::string second = "0000000000000001";
    ASSERT_TRUE(*save_document(data_dir(), kConversation, sample(first, 100), nullptr));
    ASSERT_TRUE(*save_document(data_dir(), kConversation, sample(second, 200), nullptr));
    // A finished save leaves no temporary file beside the record.
    EXPECT_FALSE(std::filesystem::exists(record(first).string() + ".tmp"));
    const auto found = load_documents(data_dir(), kConversation);
    EXPECT_TRUE(found.problems.empty());
    ASSERT_EQ(found.documents.size(), 2u);
    EXPECT_EQ(found.documents[0].attachment, first);
    EXPECT_EQ(found.documents[1].attachment, second);
    const StoredDocument& back = found.documents[0];
    EXPECT_EQ(back.name, "Договор «кредит».pdf");
    EXPECT_EQ(back.pages, sample(first, 100).pages);
    EXPECT_EQ(back.ocr_pages, std::vector<std::uint32_t>{2});
    ASSERT_EQ(back.passages.size(), 2u);
    EXPECT_EQ(back.passages[1].page, 2u);
    EXPECT_EQ(back.passages[1].end, 25u);
    // A conversation that never had a document gives an empty list.
    EXPECT_TRUE(load_documents(data_dir(), "a0000000-0000-0000-0000-000000000000").documents.empty());
}

TEST_F(AttachmentStore, ABrokenRecordIsReportedAndNeverWrittenOver) {
    const std::string good = "1111111111111111";
    ASSERT_TRUE(*save_document(data_dir(), kConversation, sample(good, 1), nullptr));
    const std::string valid = document_record_text(sample("2222222222222222", 2));
    struct Case {
        const char* what;
        std::string text;
    };
    // Changes the first occurrence only. If the text sought is absent, find gives npos and replace
    // throws, so a change in how records are written fails the test and does not quietly leave a
    // valid record in place.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each text differs from a valid record in one way. The sample has two pages, so page 3 lies
    // beyond it, and its second page has 25 characters, so an end of 2500 lies beyond that page.
    const Case cases[] = {
        {"cut short", valid.substr(0, valid.size() / 2)},
        {"newer version", replaced("\"version\":1", "\"version\":2")},
        {"page beyond the document", replaced("\"page\":2", "\"page\":3")},
        {"place beyond its page", replaced("\"end\":25", "\"end\":2500")},
        {"size negative", replaced("\"size\":12345", "\"size\":-1")},
        {"another id", replaced("2222222222222222", "3333333333333333")},
        {"digest", replaced(std::string(64, 'a'), "zz")},
        {"recognized page beyond the document", replaced("\"ocrPages\":[2]", "\"ocrPages\":[3]")},
        {"a key given twice", replaced("\"format\":\"pdf\"", "\"format\":\"pdf\",\"format\":\"text\"")},
        {"a passage's key given twice", replaced("\"page\":2", "\"page\":2,\"page\":1")},
    };
    // The broken text is written straight to the file, past save_document, over that of the round
    // before. The good record stays beside it, so each round must find one document and one
    // problem.
    for (const Case& c : cases) {
        const std::string id = "2222222222222222";
        std::filesystem::create_directories(record(id).parent_path());
        { std::ofstream(record(id), std::ios::binary) << c.text; }
        const auto found = load_documents(data_dir(), kConversation);
        ASSERT_EQ(found.documents.size(), 1u) << c.what;
        EXPECT_EQ(found.documents[0].attachment, good);
        ASSERT_EQ(found.problems.size(), 1u) << c.what;
        // In the "another id" case the record's own text names a different id, so the problem has
        // to be reported under the file's name.
        EXPECT_EQ(found.problems[0].attachment, id);
        EXPECT_FALSE(found.problems[0].error.empty());
        EXPECT_EQ(read_text(record(id)), c.text) << c.what << ": the broken record is kept as it was";
    }
}

TEST_F(AttachmentStore, IdsThatCouldLeaveTheFolderAreRefused) {
    for (const char* id : {"", "..", "../x", "a/b", "a b", "кириллица", "x\n"}) {
        EXPECT_FALSE(valid_conversation_id(id)) << id;
        // Removal takes away a whole folder: joined to the path, an empty id would name the
        // attachments folder itself and ".." the data folder above it.
        EXPECT_FALSE(remove_conversation_documents(data_dir(), id)) << id;
    }
    // The letters are all allowed ones, so this is refused for its length.
    EXPECT_FALSE(valid_conversation_id(std::string(65, 'a')));
    EXPECT_TRUE(valid_conversation_id(kConversation));
    // This has 16 characters, as many as a proper id, so it is the characters that are refused and
    // not the length.
    EXPECT_FALSE(valid_attachment_id("../../../etc/pas"));
    // Hexadecimal digits count only in lower case.
    EXPECT_FALSE(valid_attachment_id("ABCDEF0123456789"));
    EXPECT_TRUE(valid_attachment_id(new_attachment_id()));
    EXPECT_NE(new_attachment_id(), new_attachment_id());
    EXPECT_FALSE(save_document(data_dir(), "..", sample("1111111111111111", 1), nullptr));
    // The refused calls have created nothing, not even the top folder. This holds only while no
    // earlier line of the test saves successfully.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "attachments"));
}

TEST_F(AttachmentStore, AStoppedReadingWritesNothingAndRemovalsTakeTheRecords) {
    // The flag is up before the call, so the save meets it before anything is written.
    std::atomic<bool> stopped{true};
    auto saved = save_document(data_dir(), kConversation, sample("1111111111111111", 1), &stopped);
    ASSERT_TRUE(saved);
    // A stop is not an error: the Result succeeds and holds false.
    EXPECT_FALSE(*saved);
    EXPECT_FALSE(std::filesystem::exists(record("1111111111111111")));

    ASSERT_TRUE(*save_document(data_dir(), kConversation, sample("1111111111111111", 1), nullptr));
    ASSERT_TRUE(*save_document(data_dir(), kConversation, sample("2222222222222222", 2), nullptr));
    ASSERT_TRUE(remove_document(data_dir(), kConversation, "1111111111111111"));
    // Removing a document that is no longer there succeeds, so a repeated request does no harm.
    ASSERT_TRUE(remove_document(data_dir(), kConversation, "1111111111111111")) << "already gone";
    EXPECT_EQ(load_documents(data_dir(), kConversation).documents.size(), 1u);
    ASSERT_TRUE(remove_conversation_documents(data_dir(), kConversation));
    // The conversation's folder goes too, not only the records in it.
    EXPECT_FALSE(std::filesystem::exists(record("2222222222222222").parent_path()));
}

}  // namespace
}  // namespace quillon::attachments
