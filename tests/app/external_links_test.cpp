/*
 * Checks which links may be opened and how an allowed one reaches the system's open command. The
 * policy tests run the two link predicates over tables of URLs. The others start a small shell
 * script in place of the real command; it writes what it received to a record file, which
 * wait_for_record polls for, parses and removes. RecordingOpener calls open_in_system with the
 * script's path, while LinkCommands goes through the dispatcher and lets PATH find the script.
 * Both pass the record's location in an environment variable, which the child inherits.
 */
#include "app/external_links.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/build_settings.h"
#include "app/test_shell.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LinkPolicy, OpenUrlTakesOnlyTheVendorSiteAndMail) {
    // Passed in explicitly, so the table does not depend on the host set for the build.
    const std::string host = "quillon.ru";
    const std::pair<std::string, bool> cases[] = {
        {"https://quillon.ru/", true},
        {"https://quillon.ru/help/вычеты?x=1", true},
        {"https://www.quillon.ru/privacy", true},
        {"mailto:support@quillon.ru", true},
        {"mailto:anyone@example.org?subject=Вопрос", true},
        {"https://quillon.ru", false},
        {"https://www.quillon.ru", false},
        {"https://quillon.rules/", false},
        {"https://quillon.ru.evil.example/", false},
        {"https://QUILLON.RU/", false},
        {"HTTPS://quillon.ru/", false},
        {"http://quillon.ru/", false},
        {"https://evil.example/?https://quillon.ru/", false},
        {" https://quillon.ru/", false},
        {"MAILTO:support@quillon.ru", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(vendor_link_allowed(url, host), allowed) << url;
}

TEST(LinkPolicy, OpenExternalUrlTakesAnyWebOrMailLink) {
    const std::pair<std::string, bool> cases[] = {
        {"https://www.nalog.gov.ru/rn77/", true},
        {"HTTPS://Example.ORG/Path/MixedCase", true},
        {"http://example.org", true},
        {"Mailto:someone@example.org", true},
        {"http://", true},
        {"mailto:", true},
        {"https:/example.org", false},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"javascript:alert(1)", false},
        {"-https://example.org", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(external_link_allowed(url), allowed) << url;
}

// Writes a stand-in for the system's open command into bin/ under dir: it
// records its pid, its argument count and its first argument in the file
// named by $QUILLON_TEST_RECORD, moved into place whole.
fs::path write_recording_opener(const fs::path& dir) {
    const auto program = dir / "bin" / kSystemOpenCommand;
    quillon::testing::write_file(program,
                                 "#!/bin/sh\n"
                                 "{ echo \"$$\"; echo \"$#\"; printf '%s' \"$1\"; } > \"$QUILLON_TEST_RECORD.tmp\"\n"
                                 "mv \"$QUILLON_TEST_RECORD.tmp\" \"$QUILLON_TEST_RECORD\"\n");
    // A file that was merely written has no execute permission, and the script could not be
    // started without it.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// The defaults cannot come from a real run: the script has a pid above 0 and an argument count of
// at least 0.
struct OpenRecord {
    long pid = 0;
    int argument_count = -1;
    std::string argument;
};

// Waits for the stand-in to have run; nullopt when it did not run in time.
std::optional<OpenRecord> wait_for_record(const fs::path& record_file, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file appears by a rename, so once it exists it is complete and can be read at once.
    while (!fs::exists(record_file)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    std::string text = quillon::testing::read_file(record_file);
    // Removed so that the next wait sees a new run and not this one again.
    fs::remove(record_file);
    OpenRecord record;
    auto first = text.find('\n');
    auto second = text.find('\n', first + 1);
    record.pid = std::stol(text.substr(0, first));
    record.argument_count = std::stoi(text.substr(first + 1, second - first - 1));
    record.argument = text.substr(second + 1);
    return record;
}

class RecordingOpener : public ::testing::Test {
protected:
    void SetUp() override {
        m_record = m_dir / "record";
        m_program = write_recording_opener(m_dir.path());
        setenv("QUILLON_TEST_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override { unsetenv("QUILLON_TEST_RECORD"); }

    // A child that has exited but was never collected stays in /proc as a zombie.
    static bool collected(long pid) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (fs::exists("/proc/" + std::to_string(pid))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    quillon::testing::TempDir m_dir;
    fs::path m_record;
    fs::path m_program;
};

TEST_F(RecordingOpener, PassesTheUrlAsOneUninterpretedArgumentAndReapsTheChild) {
    const std::string urls[] = {
        "https://quillon.ru/a b?c=\"d\"&e='f'",
        "https://example.org/$(touch pwned);rm -rf ~ `id` | cat > x",
        "mailto:Иван <ivan@example.org>",
    };
    for (const auto& url : urls) {
        auto opened = open_in_system(url, m_program.string());
        ASSERT_TRUE(opened.has_value()) << opened.error();
        auto record = wait_for_record(m_record);
        ASSERT_TRUE(record.has_value()) << url;
        EXPECT_EQ(record->argument_count, 1) << url;
        EXPECT_EQ(record->argument, url);
        EXPECT_TRUE(collected(record->pid)) << "the open command was left as a zombie: " << url;
    }
    // Had a shell run the $(touch pwned) in the second URL, the file would be in the working
    // directory, which the child shares with the test.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(RecordingOpener, AMissingProgramIsTheOpenUrlError) {
    // The failure to start must come back from the call itself, since no child exists that could
    // report it later.
    auto opened = open_in_system("https://quillon.ru/", (m_dir / "no-such-opener").string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "open_url: No such file or directory");
}

class LinkCommands : public testing::HeadlessApp {
protected:
    void SetUp() override {
        HeadlessApp::SetUp();
        m_saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        m_record = m_dir / "record";
        const auto bin = write_recording_opener(m_dir.path()).parent_path();
        setenv("QUILLON_TEST_RECORD", m_record.c_str(), 1);
        // The script's folder goes first so that it is found ahead of a real open command. The old
        // PATH stays behind it because the script itself needs mv.
        setenv("PATH", (bin.string() + ":" + m_saved_path).c_str(), 1);
    }
    // The environment belongs to the whole process, so a changed PATH would carry over into the
    // tests that run next.
    void TearDown() override {
        setenv("PATH", m_saved_path.c_str(), 1);
        unsetenv("QUILLON_TEST_RECORD");
    }

    // A run that never came gives an empty string, which fails the comparison in the test instead
    // of reading a missing record.
    std::string opened_url() {
        auto record = wait_for_record(m_record);
        return record ? record->argument : std::string();
    }

    std::string m_saved_path;
    fs::path m_record;
};

TEST_F(LinkCommands, OpenThroughTheSystemCommandOrRefuse) {
    const std::string vendor_page = std::string("https://") + kVendorSiteHost + "/privacy";
    expect_success(invoke("open_url", {{"url", vendor_page}}), "null", "vendor page");
    EXPECT_EQ(opened_url(), vendor_page);

    // The capitals test two things at once: the scheme is matched without regard to case, yet the
    // URL is handed on exactly as it was given.
    expect_success(invoke("open_external_url", {{"url", "HTTPS://WWW.Nalog.gov.ru/Rn77/"}}), "null", "external page");
    EXPECT_EQ(opened_url(), "HTTPS://WWW.Nalog.gov.ru/Rn77/");

    expect_error(invoke("open_url", {{"url", "https://www.nalog.gov.ru/"}}), "URL не разрешён", "other site");
    expect_error(invoke("open_external_url", {{"url", "file:///etc/passwd"}}), "URL не разрешён", "file link");
    expect_error(invoke("open_external_url", {{"url", ""}}), "URL не разрешён", "empty link");
    expect_error(invoke("open_url", {{"url", 5}}), "invalid args `url` for command `open_url`: expected a string",
                 "numeric url");
    // A child started by mistake would need a moment to write its record, so the check for its
    // absence waits first.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(m_record)) << "a refused link must start nothing";
    // Counts bytes, not letters: 3 for URL, 2 for the spaces, 4 for "не" and 16 for the eight
    // letters of "разрешён". A ё written as two code points would make it 27 and no longer match
    // the same text elsewhere.
    EXPECT_EQ(std::string(kUrlRefused).size(), 25u);
}

TEST_F(LinkCommands, AMissingOpenCommandIsReported) {
    // PATH now consists of one folder that this test does not create, so neither the script nor a
    // real open command can be found. TearDown puts the old value back.
    setenv("PATH", (m_dir / "empty").c_str(), 1);
    expect_error(invoke("open_external_url", {{"url", "https://example.org/"}}),
                 "open_url: No such file or directory", "no open command on PATH");
}

}  // namespace
}  // namespace quillon::app
