// The person's documents through the dispatcher: files chosen in the open
// dialog (answered by the test), read in the background with progress,
// listed, opened at a page with the passage marked, stopped, refused with
// their sentence, removed; and an answer in the conversation that draws on
// the document before the corpus.

#include "app/attachment_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/attachment_readings.h"
#include "attachments/document_retrieval.h"
#include "attachments/test_documents.h"
#include "models/local_model.h"
#include "runtime/file_dialogs.h"
#include "support/model_app.h"

namespace quillon::app {
namespace {

// Shaped like a UUID, and also used as a directory name: the records of this conversation lie
// under attachments/ in a directory with this name, which the tests look for on disk.
constexpr const char* kConversation = "7d1c0b9a-0000-4000-8000-00000000abcd";

// Answers the file dialogs without a screen. Only the dialog that picks several files is expected;
// the other two fail the test but still return nullopt, because ADD_FAILURE records the failure
// and lets the code run on.
class ChosenFiles : public runtime::FileDialogs {
public:
    // Returned by each opening until a test replaces it. Left empty, it plays a person who cancels
    // the dialog.
    std::vector<std::filesystem::path> answer;
    // One entry for each opening, holding the patterns it was given, so its size counts how often
    // the dialog was shown.
    std::vector<std::vector<std::string>> asked;
    std::optional<std::filesystem::path> choose_save_location(const std::string&) override {
        ADD_FAILURE() << "no file is saved here";
        return std::nullopt;
    }
    std::optional<std::filesystem::path> choose_open_file(const std::string&, const std::string&,
                                                          const std::string&) override {
        ADD_FAILURE() << "documents are chosen several at a time";
        return std::nullopt;
    }
    std::vector<std::filesystem::path> choose_open_files(const std::string&, const std::string&,
                                                         const std::vector<std::string>& patterns) override {
        asked.push_back(patterns);
        return answer;
    }
};

class AttachmentCommands : public testing::ModelAppTest {
protected:
    // The base set-up runs first because app() is used straight after it. An ASSERT that fails
    // here keeps the test body from running.
    void SetUp() override {
        testing::ModelAppTest::SetUp();
        // The interface is named explicitly: left to deduction, the type would be ChosenFiles and
        // not the FileDialogs it is registered as here.
        ASSERT_TRUE(app().manage<runtime::FileDialogs>(m_dialogs));
        ASSERT_TRUE(app().manage(std::make_shared<AttachmentReadings>()));
    }

    // Writes the bytes as a real file under the test's own root, in a directory apart from the
    // application's records. Calling it again in the same test is fine, since create_directories
    // accepts a directory that already exists.
    std::filesystem::path chosen(const std::string& name, const std::string& bytes) {
        const auto path = m_root.path() / "chosen" / name;
        std::filesystem::create_directories(path.parent_path());
        testing::write_file(path, bytes);
        return path;
    }

    // An answer's prompt holds three passages, which the generated model's
    // vocabulary spells byte by byte: on a busy machine it takes a while.
    runtime::CommandAnswer call(const std::string& command, nlohmann::json args) {
        return m_shell->invoke(command, std::move(args), std::chrono::seconds(180));
    }

    // Attaches the files and waits for each reading's end; the
    // "attachment-finished" payloads, in the order the files were chosen.
    std::vector<nlohmann::json> attach(std::vector<std::filesystem::path> files) {
        m_dialogs->answer = std::move(files);
        auto answer = call("attach_document", {{"conversation", kConversation}});
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function
        // and this helper returns a value.
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
        const auto begun = nlohmann::json::parse(answer.payload);
        // The command answers with the readings it has begun, not with their results. The events
        // can be collected only once the background work is idle; looking earlier would miss some
        // endings.
        EXPECT_TRUE(m_shell->wait_until_idle(std::chrono::seconds(60)));
        std::vector<nlohmann::json> finished;
        // Going through the begun readings on the outside gives the order of choice even when a
        // later file finishes first. Matching on the attachment id also leaves out endings from
        // other calls.
        for (const auto& reading : begun) {
            for (const auto& event : events_named(kAttachmentFinishedEvent)) {
                auto payload = nlohmann::json::parse(event.payload_json);
                if (payload["attachment"] == reading["attachment"]) finished.push_back(payload);
            }
        }
        // A reading that never reports its end, or one that reports it twice, shows up as a
        // difference in the counts.
        EXPECT_EQ(finished.size(), begun.size());
        return finished;
    }

    // Shared with the application, so a test can change the answer or read the record of openings
    // after set-up has registered it.
    std::shared_ptr<ChosenFiles> m_dialogs = std::make_shared<ChosenFiles>();
};

// One string for each page. The tests rely on this layout: three pages, with insurance on page 2
// and its heading at the very start of that page.
std::vector<std::string> loan_contract() {
    return {"ДОГОВОР ПОТРЕБИТЕЛЬСКОГО КРЕДИТА\n\n1. Предмет договора\nБанк предоставляет кредит 450 000 рублей.",
            "2. Страхование\nЗаёмщик заключает договор страхования жизни; страховая премия включается в сумму "
            "кредита.",
            "3. Ответственность\nЗа просрочку начисляется неустойка."};
}

// Follows two documents of different formats through their whole life: read, listed, opened, then
// removed singly and with the conversation. The steps build on one another, so their order
// matters.
TEST_F(AttachmentCommands, SeveralFilesAreReadListedAndOpenedAtTheirPages) {
    const auto pdf = chosen("Кредитный договор.pdf", testing::make_pdf(loan_contract()));
    const auto docx = chosen("Претензия.docx", testing::make_docx({{"Претензия", true, false},
                                                                   {"Прошу вернуть деньги за телевизор.", false, false}}));
    const auto finished = attach({pdf, docx});
    ASSERT_EQ(finished.size(), 2u);
    // Both files came from a single opening of the dialog.
    EXPECT_EQ(m_dialogs->asked.size(), 1u);
    for (const auto& end : finished) {
        EXPECT_TRUE(end["error"].is_null()) << end.dump();
        EXPECT_EQ(end["conversation"], kConversation);
        ASSERT_TRUE(end["document"].is_object()) << end.dump();
    }
    EXPECT_EQ(finished[0]["name"], "Кредитный договор.pdf");
    EXPECT_EQ(finished[0]["document"]["pages"], 3);
    EXPECT_EQ(finished[0]["document"]["format"], "pdf");
    EXPECT_EQ(finished[1]["document"]["format"], "docx");

    // The PDF's progress, page by page, ends at 3 of 3.
    std::vector<std::string> progress;
    for (const auto& event : events_named(kAttachmentProgressEvent)) {
        auto payload = nlohmann::json::parse(event.payload_json);
        if (payload["attachment"] == finished[0]["attachment"])
            progress.push_back(std::to_string(payload["done"].get<int>()) + "/" + std::to_string(payload["total"].get<int>()));
    }
    // Three pages give four events, because 0/3 is sent before the first page is done.
    EXPECT_EQ(progress, (std::vector<std::string>{"0/3", "1/3", "2/3", "3/3"}));

    auto listed = nlohmann::json::parse(call("list_documents", {{"conversation", kConversation}}).payload);
    ASSERT_EQ(listed["documents"].size(), 2u);
    EXPECT_TRUE(listed["reading"].empty());
    EXPECT_TRUE(listed["problems"].empty());
    // The size listed is that of the chosen file on disk, not of the text taken from it.
    EXPECT_EQ(listed["documents"][0]["size"], std::filesystem::file_size(pdf));
    // The original file is not copied: the record holds its text.
    const std::string record = testing::read_file(data(std::string("attachments/") + kConversation + "/" +
                                                       listed["documents"][0]["attachment"].get<std::string>() + ".json"));
    EXPECT_EQ(record.find("%PDF"), std::string::npos);
    EXPECT_NE(record.find("Страхование"), std::string::npos);

    const std::string attachment = finished[0]["attachment"];
    // Pages count from 1, so page 2 is the second string of loan_contract().
    auto page = call("get_document_page", {{"conversation", kConversation}, {"attachment", attachment}, {"page", 2},
                                           {"passage", 1}});
    ASSERT_EQ(page.kind, runtime::CommandAnswer::Kind::Success) << page.payload;
    auto opened = nlohmann::json::parse(page.payload);
    EXPECT_EQ(opened["pages"], 3);
    EXPECT_NE(opened["text"].get<std::string>().find("Страхование"), std::string::npos);
    ASSERT_TRUE(opened["marked"].is_object()) << page.payload;
    // The three pieces must join into exactly the page's text, so that marking a passage neither
    // loses nor repeats a character.
    EXPECT_EQ(opened["marked"]["before"].get<std::string>() + opened["marked"]["passage"].get<std::string>() +
                  opened["marked"]["after"].get<std::string>(),
              opened["text"].get<std::string>());
    EXPECT_TRUE(opened["marked"]["passage"].get<std::string>().starts_with("2. Страхование"));

    // One past the last of three pages: an error, not an empty page.
    auto beyond = call("get_document_page", {{"conversation", kConversation}, {"attachment", attachment}, {"page", 4}});
    EXPECT_EQ(beyond.kind, runtime::CommandAnswer::Kind::Error);

    ASSERT_EQ(call("remove_document", {{"conversation", kConversation}, {"attachment", attachment}}).payload, "null");
    listed = nlohmann::json::parse(call("list_documents", {{"conversation", kConversation}}).payload);
    ASSERT_EQ(listed["documents"].size(), 1u);
    EXPECT_EQ(listed["documents"][0]["name"], "Претензия.docx");

    // The other document is still there, so this shows that the whole directory goes along with
    // the records in it.
    ASSERT_EQ(call("remove_conversation_documents", {{"conversation", kConversation}}).payload, "null");
    EXPECT_FALSE(std::filesystem::exists(data(std::string("attachments/") + kConversation)));
}

TEST_F(AttachmentCommands, ARefusedFileSaysWhyAndLeavesTheOthers) {
    const auto good = chosen("Чек.txt", "Кассовый чек\nТелевизор, 45 990 рублей.");
    // Zero bytes under a .pdf name. The refusal arrives as the reading's ending, with a null
    // document and a sentence naming the file, while attach_document itself succeeds.
    const auto empty = chosen("пустой.pdf", "");
    const auto finished = attach({good, empty});
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_TRUE(finished[0]["document"].is_object());
    EXPECT_TRUE(finished[1]["document"].is_null());
    EXPECT_EQ(finished[1]["error"], "Файл «пустой.pdf» пуст: в нём нечего читать.");
    auto listed = nlohmann::json::parse(call("list_documents", {{"conversation", kConversation}}).payload);
    EXPECT_EQ(listed["documents"].size(), 1u);
}

TEST_F(AttachmentCommands, ACancelAndBadArgumentsTouchNothing) {
    // An empty choice is a cancel: the command answers null and begins no reading.
    m_dialogs->answer = {};
    EXPECT_EQ(call("attach_document", {{"conversation", kConversation}}).payload, "null");
    struct Case {
        const char* command;
        nlohmann::json args;
    };
    // Ids that climb out of a directory, are empty, contain a slash or are not strings. The one
    // with sixteen zeros before "/.." would pass a check that looked only at the beginning.
    const Case cases[] = {
        {"attach_document", {{"conversation", "../../etc"}}},
        {"list_documents", {{"conversation", ""}}},
        {"get_document_page", {{"conversation", kConversation}, {"attachment", "../x"}, {"page", 1}}},
        {"remove_document", {{"conversation", kConversation}, {"attachment", "0000000000000000/.."}}},
        {"remove_conversation_documents", {{"conversation", "a/b"}}},
        {"cancel_attachment", {{"attachment", 7}}},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args).kind, runtime::CommandAnswer::Kind::Error) << c.command;
    // The one opening is the cancelled call above; the bad attach_document adds none.
    EXPECT_EQ(m_dialogs->asked.size(), 1u) << "a bad conversation never opens the dialog";
    EXPECT_FALSE(std::filesystem::exists(data("attachments")));
    // A well-formed id that matches no reading is answered with false, not with an error.
    EXPECT_EQ(call("cancel_attachment", {{"attachment", "0123456789abcdef"}}).payload, "false");
}

TEST_F(AttachmentCommands, AnAnswerDrawsOnTheDocumentBeforeTheCorpus) {
    // The tier chosen here matches the small model written below.
    testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
    testing::TinyModelOptions options;
    // Each pair leads to the next: newline to O, O to K, K to the end mark. That is a short
    // answer, within the maxTokens of 4 asked for below.
    options.script = {{'\n', 'O'}, {'O', 'K'}, {'K', testing::kTinyImEnd}};
    std::filesystem::create_directories(data("models"));
    ASSERT_TRUE(testing::write_tiny_chat_model(data("models/model-s.gguf"), options).has_value());
    models::write_model_source(data("models/model-s.source"), models::ModelTier::Small, "main-s.gguf", "aa");

    const auto finished = attach({chosen("Кредитный договор.pdf", testing::make_pdf(loan_contract()))});
    ASSERT_EQ(finished.size(), 1u);
    ASSERT_TRUE(finished[0]["document"].is_object()) << finished[0].dump();

    const nlohmann::json args = {
        {"messages", {{{"role", "user"}, {"content", "Можно ли отказаться от страхования по кредитному договору?"}}}},
        {"maxTokens", 4},
        {"conversation", kConversation}};
    auto answer = call("generate", args);
    ASSERT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
    auto sources_events = events_named("generation-sources");
    ASSERT_EQ(sources_events.size(), 1u);
    auto sources = nlohmann::json::parse(sources_events[0].payload_json);
    ASSERT_GE(sources.size(), 1u);
    EXPECT_EQ(sources[0]["attachment"], finished[0]["attachment"]);
    EXPECT_EQ(sources[0]["name"], "Кредитный договор.pdf");
    // The question is about insurance, which the contract treats on page 2, so that page's passage
    // must come first.
    EXPECT_EQ(sources[0]["page"], 2);
    EXPECT_LE(sources.size(), 3u) << "the documents' passages share the corpus's budget";
    // The document's passages (at most its share), then the corpus's.
    std::size_t from_document = 0;
    // Turns true at the first corpus source and stays so. The order document, document, corpus
    // passes; document, corpus, document fails at the third.
    bool corpus_begun = false;
    for (const auto& source : sources) {
        if (source.contains("attachment")) {
            EXPECT_FALSE(corpus_begun) << sources.dump();
            ++from_document;
        } else {
            corpus_begun = true;
        }
    }
    EXPECT_LE(from_document, attachments::kDocumentPassageShare);

    // Without the conversation, the same question draws on the corpus alone.
    nlohmann::json without = args;
    without.erase("conversation");
    ASSERT_EQ(call("generate", without).kind, runtime::CommandAnswer::Kind::Success);
    // Events from both calls are kept, so the last one belongs to the question asked without the
    // conversation.
    auto plain = nlohmann::json::parse(events_named("generation-sources").back().payload_json);
    for (const auto& source : plain) EXPECT_FALSE(source.contains("attachment"));
}

}  // namespace
}  // namespace quillon::app
