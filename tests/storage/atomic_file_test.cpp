#include "storage/atomic_file.h"

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(LoadRecordText, MissingFileOrDirectoryIsAnEmptyText) {
    TempDir dir;
    for (const fs::path& path : {dir / "settings.json", dir / "no-such-dir" / "profile.json"}) {
        auto text = load_record_text(path);
        ASSERT_TRUE(text.has_value()) << path;
        EXPECT_EQ(*text, "") << path;
    }
}

TEST(LoadRecordText, ReadsTheWholeTextOrFailsWithTheReadMessage) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error_cause;  // nullptr: read back as written
    };
    const Case cases[] = {
        {"empty.json", "", nullptr},
        {"cyrillic.json", R"({"fullName":"Иванова Мария Петровна"})", nullptr},
        {"whitespace.json", "  [ \"a\" ,\n\t\"b\" ]\r\n", nullptr},
        {"large.json", std::string(3 * 65536 + 17, 'x'), nullptr},
        {"latin1.json", "{\"a\":\"caf\xe9\"}", "stream did not contain valid UTF-8"},
        {"truncated.json", "\xd0", "stream did not contain valid UTF-8"},
        {"surrogate.json", "\xed\xa0\x80", "stream did not contain valid UTF-8"},
        {"overlong.json", "\xc0\xaf", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto text = load_record_text(dir / c.name);
        if (!c.error_cause) {
            ASSERT_TRUE(text.has_value()) << c.name;
            EXPECT_EQ(*text, c.bytes) << c.name;
        } else {
            ASSERT_FALSE(text.has_value()) << c.name;
            EXPECT_EQ(text.error(), "read(" + (dir / c.name).string() + "): " + c.error_cause) << c.name;
        }
    }
}

TEST(LoadRecordText, ADirectoryInPlaceOfTheFileFails) {
    TempDir dir;
    fs::create_directory(dir / "settings.json");
    auto text = load_record_text(dir / "settings.json");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "read(" + (dir / "settings.json").string() + "): Is a directory");
}

TEST(SaveRecordText, CreatesTheDirectoryAndLeavesNoCompanion) {
    TempDir dir;
    const auto target = dir / "fresh" / "data" / "profile.json";
    const std::string text = R"({"fullName":"Пётр","birthDate":"01.02.1990","address":"г. Москва"})";
    ASSERT_TRUE(save_record_text(target, text).has_value());
    EXPECT_EQ(read_file(target), text);
    EXPECT_FALSE(fs::exists(dir / "fresh" / "data" / "profile.json.tmp"));
    EXPECT_EQ(*load_record_text(target), text);
}

TEST(SaveRecordText, ReplacesWholeAndKeepsTextExactlyAsGiven) {
    TempDir dir;
    const auto target = dir / "conversations.json";
    const std::string texts[] = {std::string(100000, 'a'), "", "not json at all", "{\n  \"b\": 1,\n  \"a\": 2\n}\n"};
    for (const auto& text : texts) {
        ASSERT_TRUE(save_record_text(target, text).has_value());
        EXPECT_EQ(read_file(target), text);
    }
}

TEST(SaveRecordText, ReusesACompanionLeftByAFailedSave) {
    TempDir dir;
    write_file(dir / "settings.json.tmp", std::string(5000, 'z'));
    ASSERT_TRUE(save_record_text(dir / "settings.json", "{}").has_value());
    EXPECT_EQ(read_file(dir / "settings.json"), "{}");
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST(SaveRecordText, FailuresNameTheOperationAndLeaveTheTargetAlone) {
    TempDir dir;
    // A directory where the record should be: the rename fails.
    fs::create_directory(dir / "settings.json");
    auto renamed = save_record_text(dir / "settings.json", "{}");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), "rename(" + (dir / "settings.json.tmp").string() + " -> " +
                                   (dir / "settings.json").string() + "): Is a directory");
    EXPECT_TRUE(fs::is_directory(dir / "settings.json"));

    // A file where the parent directory should be.
    write_file(dir / "blocker", "x");
    auto created = save_record_text(dir / "blocker" / "profile.json", "{}");
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), "create_dir_all(" + (dir / "blocker").string() + "): Not a directory");

    // A directory where the companion should be: the write fails.
    write_file(dir / "profile.json", "old");
    fs::create_directory(dir / "profile.json.tmp");
    auto written = save_record_text(dir / "profile.json", "new");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "write(" + (dir / "profile.json.tmp").string() + "): Is a directory");
    EXPECT_EQ(read_file(dir / "profile.json"), "old");
}

// A save that cannot write its companion whole removes it: on a full disk the
// partial companion would otherwise keep the space that every later save
// needs, however small.
TEST(SaveRecordText, ACompanionThatCouldNotBeWrittenIsRemoved) {
    TempDir dir;
    const auto target = dir / "settings.json";
    const auto companion = dir / "settings.json.tmp";
    const std::string old_text = R"({"modelTier":"small"})";
    write_file(target, old_text);

    // The companion's name leads to a device that is always full.
    fs::create_symlink("/dev/full", companion);
    auto full = save_record_text(target, std::string(200000, 'x'));
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "write(" + companion.string() + "): No space left on device");
    EXPECT_FALSE(fs::exists(fs::symlink_status(companion))) << "full device";
    EXPECT_EQ(read_file(target), old_text) << "full device";

    // A file-size limit stops the write part-way, after the companion has
    // taken up to the limit. The limit belongs to the process, so the save
    // runs in a child; the signal the limit raises is ignored there, as the
    // program ignores it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        auto saved = save_record_text(target, std::string(200000, 'y'));
        const bool expected = !saved && saved.error() == "write(" + companion.string() + "): File too large";
        _exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "file-size limit: the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "file-size limit: not the write error";
    EXPECT_FALSE(fs::exists(companion)) << "file-size limit";
    EXPECT_EQ(read_file(target), old_text) << "file-size limit";

    // With the space back, the next save goes through.
    ASSERT_TRUE(save_record_text(target, "{}").has_value());
    EXPECT_EQ(read_file(target), "{}");
}

TEST(SaveRecordText, TemporaryNameReplacesTheExtension) {
    EXPECT_EQ(temporary_path_for("/d/settings.json"), fs::path("/d/settings.json.tmp"));
    EXPECT_EQ(temporary_path_for("/d/profile"), fs::path("/d/profile.json.tmp"));
}

// A writer killed at any moment leaves the old record or the new one, never
// a mixture and never an empty file.
TEST(SaveRecordText, AKilledWriterNeverLeavesAMixedOrEmptyRecord) {
    TempDir dir;
    const auto target = dir / "conversations.json";
    const std::string first(256 * 1024, 'A');
    const std::string second(256 * 1024, 'B');
    ASSERT_TRUE(save_record_text(target, first).has_value());

    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) (void)save_record_text(target, i % 2 ? first : second);
        }
        usleep(static_cast<useconds_t>(3000 + round * 1700));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        auto text = read_file(target);
        EXPECT_TRUE(text == first || text == second)
            << "round " << round << ": " << text.size() << " bytes, starting with " << text.substr(0, 1);
    }
}

}  // namespace
}  // namespace quillon::storage
