// End to end: what a screen reader finds of the real window. The program
// runs on a D-Bus session bus of the test's own, where the AT-SPI bus is
// started on demand; a Python script (pyatspi) reads the accessibility tree
// of the program and its web process, and the test looks for the controls a
// person needs by their Russian names and roles.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/accessible_window.h"

extern char** environ;

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A session bus of its own, for this process and what it starts, ended with
// the test.
class SessionBus {
public:
    SessionBus() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = "dbus-daemon";
        char session[] = "--session";
        char nofork[] = "--nofork";
        char print[] = "--print-address=1";
        char* argv[] = {program, session, nofork, print, nullptr};
        if (posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c = 0;
        while (m_pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        m_address = line;
    }
    ~SessionBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

class ScreenReaderWindow : public AccessibleWindow {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_bus.address().empty()) << "dbus-daemon gave no session bus address";
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().c_str(), 1);
        // The accessibility bridge is left on: these turn it off.
        unsetenv("NO_AT_BRIDGE");
        unsetenv("GTK_A11Y");
        unsetenv("WEBKIT_A11Y_DISABLE");
        setenv("GTK_MODULES", "", 1);
        TinyModelOptions options{.seed = 4, .n_embd = 256, .n_layer = 4, .n_head = 4, .n_ff = 1024};
        options.script = {{'\n', 0xD0}, {0xD0, 0x96}, {0x96, 'a'}, {'a', 'b'}, {'b', '.'}, {'.', ' '}, {' ', 0xD0}};
        options.otherwise = 'c';
        options.never_ends = true;
        install_small_model(options);
        launch();
        wait_for_page_status("ready");
    }

    // The named objects of the program's accessibility tree.
    json tree() {
        auto pid = program_pid();
        EXPECT_TRUE(pid.has_value());
        if (!pid) return json::array();
        const std::string command = "'" QUILLON_SYSTEM_PYTHON "' '" QUILLON_ATSPI_SCRIPT "' " + std::to_string(*pid) + " 20";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) return json::array();
        std::string output;
        std::array<char, 4096> chunk{};
        while (std::fgets(chunk.data(), chunk.size(), pipe.get())) output += chunk.data();
        auto value = json::parse(output, nullptr, false);
        // What was found, for a person to read, next to the screenshots.
        const auto dir = std::filesystem::path(QUILLON_SCREENSHOT_DIR) / "accessibility";
        std::filesystem::create_directories(dir);
        if (value.is_array()) write_file(dir / ("atspi-tree-" + std::to_string(++m_reads) + ".txt"), listing(value));
        EXPECT_TRUE(value.is_array()) << "the script printed: " << output;
        return value.is_array() ? value : json::array();
    }

    // The tree once it holds what `ready` looks for: the accessibility
    // bridge follows the page's changes a little later, more so on a busy
    // machine, so the tree is read again for up to ten seconds.
    json tree_once(const std::function<bool(const json&)>& ready) {
        json found;
        for (int attempt = 0; attempt < 10; ++attempt) {
            found = tree();
            if (ready(found)) break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return found;
    }

    static bool has(const json& found, const std::string& role, const std::string& name) {
        for (const auto& object : found)
            if (object["role"] == role && object["name"] == name) return true;
        return false;
    }

    static std::string listing(const json& found) {
        std::string text;
        for (const auto& object : found)
            if (!object["name"].get<std::string>().empty())
                text += object["role"].get<std::string>() + " «" + object["name"].get<std::string>() + "»\n";
        return text;
    }

    SessionBus m_bus;
    int m_reads = 0;
};

TEST_F(ScreenReaderWindow, FindsTheQuestionSendStopAndTheAnswerByTheirRussianNames) {
    type("#question", "Как же так?");
    json found = tree_once([](const json& f) { return has(f, "push button", "Отправить"); });
    EXPECT_TRUE(has(found, "entry", "Ваш вопрос") || has(found, "text", "Ваш вопрос")) << listing(found);
    EXPECT_TRUE(has(found, "push button", "Отправить")) << listing(found);
    EXPECT_TRUE(has(found, "push button", "Новая беседа")) << listing(found);
    EXPECT_TRUE(has(found, "landmark", "Беседы") || has(found, "section", "Беседы")) << listing(found);

    press(keys::kEnter);
    wait_until("return document.querySelector('#messages [data-streaming=true] .message-body')"
               "?.textContent.length > 6;",
               "the answer being written", 120s);
    found = tree_once([](const json& f) { return has(f, "push button", "Остановить"); });
    EXPECT_TRUE(has(found, "push button", "Остановить")) << listing(found);
    EXPECT_FALSE(has(found, "push button", "Отправить")) << listing(found);
    bool answer_region = false;
    for (const auto& object : found)
        if (object["name"] == "Ответ пишется" && object["role"] != "heading") answer_region = true;
    EXPECT_TRUE(answer_region) << listing(found);
    EXPECT_TRUE(has(found, "status", "Состояние ответа") || has(found, "status bar", "Состояние ответа"))
        << listing(found);

    press(keys::kEscape);
    wait_until("return document.getElementById('answer-state').dataset.state === 'stopped';", "the stop");
}

}  // namespace
}  // namespace quillon::testing
