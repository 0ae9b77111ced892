// Saving a finished document where the person chooses, with the save dialog
// answered by the test.

#include "app/document_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/test_shell.h"
#include "runtime/file_dialogs.h"
#include "support/files.h"

namespace quillon::app {
namespace {

class AnsweringDialogs : public runtime::FileDialogs {
public:
    std::optional<std::filesystem::path> answer;
    std::vector<std::string> asked;
    std::optional<std::filesystem::path> choose_save_location(const std::string& suggested_name) override {
        asked.push_back(suggested_name);
        return answer;
    }
    std::vector<std::filesystem::path> choose_open_files(const std::string&, const std::string&,
                                                         const std::vector<std::string>&) override {
        ADD_FAILURE() << "the documents never open a file";
        return {};
    }
    std::optional<std::filesystem::path> choose_open_file(const std::string&, const std::string&,
                                                          const std::string&) override {
        ADD_FAILURE() << "the documents never open a file";
        return std::nullopt;
    }
};

class DocumentCommands : public testing::HeadlessApp {
protected:
    void SetUp() override {
        HeadlessApp::SetUp();
        ASSERT_TRUE(m_shell->app().manage<runtime::FileDialogs>(m_dialogs));
    }
    std::shared_ptr<AnsweringDialogs> m_dialogs = std::make_shared<AnsweringDialogs>();
};

TEST_F(DocumentCommands, SaveTheTextWhereThePersonChose) {
    const auto target = m_dir.path() / "документы" / "Претензия продавцу.txt";
    m_dialogs->answer = target;
    const std::string text = "ПРЕТЕНЗИЯ\nОт: Иванов И. И.\n";
    auto saved = invoke("save_text_file", {{"suggestedName", "Претензия продавцу.txt"}, {"text", text}});
    expect_success(saved, nlohmann::json(target.string()).dump(), "a chosen place");
    EXPECT_EQ(quillon::testing::read_file(target), text);
    EXPECT_EQ(m_dialogs->asked, (std::vector<std::string>{"Претензия продавцу.txt"}));

    m_dialogs->answer.reset();
    expect_success(invoke("save_text_file", {{"suggestedName", "a.txt"}, {"text", "другое"}}), "null", "a cancel");
    EXPECT_EQ(quillon::testing::read_file(target), text) << "nothing written on a cancel";

    m_dialogs->answer = m_dir.path();
    auto onto_directory = invoke("save_text_file", {{"suggestedName", "a.txt"}, {"text", "x"}});
    EXPECT_EQ(onto_directory.kind, runtime::CommandAnswer::Kind::Error);
    EXPECT_TRUE(onto_directory.payload.starts_with("rename(")) << onto_directory.payload;

    expect_error(invoke("save_text_file", {{"suggestedName", "a.txt"}}),
                 "invalid args `text` for command `save_text_file`: missing required key", "no text");
}

TEST(SuggestedFileName, IsANameNeverAPlace) {
    struct Case {
        const char* given;
        const char* expected;
    };
    for (const Case& c : {Case{"Заявление.txt", "Заявление.txt"}, Case{"../../etc/passwd", "passwd"},
                          Case{"/tmp/x/", "Документ.txt"}, Case{"a\nb\tc.txt", "abc.txt"}, Case{"", "Документ.txt"},
                          Case{"..", "Документ.txt"}})
        EXPECT_EQ(suggested_file_name(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace quillon::app
