// Saving a finished document where the person chooses, with the save dialog
// answered by the test.

#include "app/document_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/test_shell.h"
#include "runtime/file_dialogs.h"
#include "support/files.h"

namespace quillon::app {
namespace {

// Plays the person at the save dialog: it returns whatever answer holds, with nullopt meaning a
// cancel, and notes each suggested name in asked. The two open dialogs have no part in saving, so
// a call to either one fails the test.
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
        // ADD_FAILURE marks the test as failed but does not leave the function, so an empty choice
        // still has to be returned.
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
        // Registered under the interface type, because that is the type the state is looked up by;
        // under AnsweringDialogs it would be a different entry. The fixture keeps its own pointer
        // to the same object, so a test can change answer between two calls.
        ASSERT_TRUE(m_shell->app().manage<runtime::FileDialogs>(m_dialogs));
    }
    std::shared_ptr<AnsweringDialogs> m_dialogs = std::make_shared<AnsweringDialogs>();
};

TEST_F(DocumentCommands, SaveTheTextWhereThePersonChose) {
    // This test does not create the folder itself before saving into it.
    const auto target = m_dir.path() / "документы" / "Претензия продавцу.txt";
    m_dialogs->answer = target;
    const std::string text = "ПРЕТЕНЗИЯ\nОт: Иванов И. И.\n";
    auto saved = invoke("save_text_file", {{"suggestedName", "Претензия продавцу.txt"}, {"text", text}});
    // The answer is the chosen path as a JSON string, which tells the page where the document
    // went.
    expect_success(saved, nlohmann::json(target.string()).dump(), "a chosen place");
    EXPECT_EQ(quillon::testing::read_file(target), text);
    // Comparing the whole list also proves that the dialog was opened once and not twice.
    EXPECT_EQ(m_dialogs->asked, (std::vector<std::string>{"Претензия продавцу.txt"}));

    // From here on the dialog is cancelled. A cancel is a success with null, not an error, and the
    // text differs from the first one so that a stray write would show in the file.
    m_dialogs->answer.reset();
    expect_success(invoke("save_text_file", {{"suggestedName", "a.txt"}, {"text", "другое"}}), "null", "a cancel");
    EXPECT_EQ(quillon::testing::read_file(target), text) << "nothing written on a cancel";

    expect_error(invoke("save_text_file", {{"suggestedName", "a.txt"}}),
                 "invalid args `text` for command `save_text_file`: missing required key", "no text");
}

// What is in a folder, names only, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// The person's folder holds only what they put there and the document: no
// temporary beside it, whatever the save met, and no file of theirs whose
// name a temporary might take.
TEST_F(DocumentCommands, WhatIsNotAPlainFileIsRefusedAndNothingIsLeftBeside) {
    const auto folder = m_dir.path() / "документы";
    const auto elsewhere = m_dir.path() / "в другом месте";
    struct Case {
        const char* name;
        // Puts the thing under test at the target path before the save; the "absent" case leaves
        // the path empty.
        std::function<void(const std::filesystem::path& target)> make;
        std::string error;  // empty: saved
    };
    // The links must be judged by what they lead to: one to /dev/null counts as a device, one to a
    // folder as a folder. The folder case has a subfolder inside, so it is not empty and cannot
    // simply be replaced. An ASSERT in the FIFO lambda leaves just the lambda, not the test.
    const std::vector<Case> cases = {
        {"absent", [](const auto&) {}, ""},
        {"a plain file", [](const auto& target) { quillon::testing::write_file(target, "старое"); }, ""},
        {"a folder", [](const auto& target) { std::filesystem::create_directories(target / "внутри"); },
         "На этом месте папка «Претензия.txt», а не файл: документ не сохранён. Выберите другое имя файла."},
        {"a FIFO", [](const auto& target) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
         "«Претензия.txt» — не обычный файл, а канал или устройство: документ не сохранён. Выберите другое имя "
         "файла."},
        {"a link to a device", [](const auto& target) { std::filesystem::create_symlink("/dev/null", target); },
         "«Претензия.txt» — не обычный файл, а канал или устройство: документ не сохранён. Выберите другое имя "
         "файла."},
        {"a link to a folder", [&](const auto& target) { std::filesystem::create_directory_symlink(elsewhere, target); },
         "На этом месте папка «Претензия.txt», а не файл: документ не сохранён. Выберите другое имя файла."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from two fresh folders. remove_all does not follow symbolic links, so
        // clearing the folder drops a link left by the case before, not /dev/null or the folder it
        // pointed to.
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(elsewhere);
        // The person's own file whose name a temporary of "Претензия.txt"
        // could take.
        quillon::testing::write_file(folder / "Претензия.json.tmp", "своё");
        const auto target = folder / "Претензия.txt";
        c.make(target);
        // Taken before the save, to compare with afterwards: a link that was replaced by a plain
        // file would turn true into false. For an absent target is_symlink is simply false.
        const bool was_link = std::filesystem::is_symlink(target);
        m_dialogs->answer = target;

        auto saved = invoke("save_text_file", {{"suggestedName", "Претензия.txt"}, {"text", "новое"}});
        // The same two names are expected whether the save worked or not. After a refusal the
        // target is what make put there; in the absent case it is the new document.
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Претензия.json.tmp", "Претензия.txt"}));
        EXPECT_EQ(quillon::testing::read_file(folder / "Претензия.json.tmp"), "своё");
        // In the case of a link to a folder, a save that followed the link could drop its file or
        // a temporary in here.
        EXPECT_TRUE(names_in(elsewhere).empty());
        EXPECT_EQ(std::filesystem::is_symlink(target), was_link);
        // The content is read back for saved cases alone. Opening the FIFO for reading would
        // block, as nothing has it open for writing.
        if (c.error.empty()) {
            expect_success(saved, nlohmann::json(target.string()).dump(), c.name);
            EXPECT_EQ(quillon::testing::read_file(target), "новое");
        } else {
            expect_error(saved, c.error, c.name);
        }
    }
}

// A link is written through, as editors do: the file it names gets the text
// (by a rename in that file's folder), and the link stays a link.
TEST_F(DocumentCommands, ALinkIsWrittenThroughToTheFileItNames) {
    const auto folder = m_dir.path() / "документы";
    const auto elsewhere = m_dir.path() / "в другом месте";
    struct Case {
        const char* name;
        bool target_exists;
    };
    for (const Case& c : {Case{"to a file", true}, Case{"dangling", false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(elsewhere);
        // In the dangling case the folder exists but the file does not, so the save has to create
        // it at the place the link names.
        if (c.target_exists) quillon::testing::write_file(elsewhere / "настоящий.txt", "старое");
        // A relative link, resolved from the link's own folder.
        std::filesystem::create_symlink("../в другом месте/настоящий.txt", folder / "ссылка.txt");
        m_dialogs->answer = folder / "ссылка.txt";

        auto saved = invoke("save_text_file", {{"suggestedName", "ссылка.txt"}, {"text", "новое"}});
        // The answer gives the path the person chose, the link itself, and not the file it
        // resolves to.
        expect_success(saved, nlohmann::json((folder / "ссылка.txt").string()).dump(), c.name);
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "ссылка.txt"));
        EXPECT_EQ(quillon::testing::read_file(elsewhere / "настоящий.txt"), "новое");
        // Each folder must end with exactly one entry, which rules out a temporary left beside the
        // link as well as one left beside the real file.
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"ссылка.txt"});
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"настоящий.txt"});
    }
}

TEST(SuggestedFileName, IsANameNeverAPlace) {
    struct Case {
        const char* given;
        const char* expected;
    };
    // What follows the last slash is kept, so "../../etc/passwd" gives "passwd". "/tmp/x/" has
    // nothing after its last slash and falls back to "Документ.txt", as do the empty string and
    // "..", which names a folder. The line break and the tab are dropped without a replacement:
    // "a\nb\tc.txt" becomes "abc.txt".
    for (const Case& c : {Case{"Заявление.txt", "Заявление.txt"}, Case{"../../etc/passwd", "passwd"},
                          Case{"/tmp/x/", "Документ.txt"}, Case{"a\nb\tc.txt", "abc.txt"}, Case{"", "Документ.txt"},
                          Case{"..", "Документ.txt"}})
        EXPECT_EQ(suggested_file_name(c.given), c.expected) << c.given;
}

}  // namespace
}  // namespace quillon::app
