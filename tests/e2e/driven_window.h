#pragma once

// A program started by WebKitWebDriver in a real window, with a data
// directory of its own and a model server on loopback (so that no test ever
// reaches the real one), and ended (and checked to have quit) after each test.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "e2e/virtual_display.h"
#include "e2e/webdriver_client.h"
#include "support/files.h"
#include "support/model_server.h"
#include "support/tiny_model.h"
#include "support/temp_dir.h"

namespace quillon::testing {

// A scripted model whose every answer is "ok." and ends its turn.
inline TinyModelOptions answers_ok() {
    TinyModelOptions options;
    options.script = {{'\n', 'o'}, {'o', 'k'}, {'k', '.'}, {'.', kTinyImEnd}};
    return options;
}

class DrivenWindow : public ::testing::Test {
protected:
    enum class Launch { InSetUp, ByTest };

    // The model server's address the program gets instead of m_models'; set
    // before launch() (for example a loopback port where nothing listens).
    std::optional<std::string> m_model_server_url;
    // The X resources of the test's display (the desktop's text size), set
    // before launch().
    std::string m_x_resources;

    explicit DrivenWindow(std::string binary, Launch launch = Launch::InSetUp)
        : m_binary(std::move(binary)), m_launch(launch) {}

    void SetUp() override {
        if (m_launch == Launch::InSetUp) launch();
    }

    // Starts the program; a test that launches by itself first prepares the
    // data directory and the model server.
    void launch() {
        using namespace std::chrono_literals;
        // A display of this test's own, kept across relaunch(): its window
        // keeps the keyboard focus while other tests open theirs.
        if (!m_display) {
            auto display = VirtualDisplay::start();
            ASSERT_TRUE(display.has_value()) << display.error();
            m_display.emplace(std::move(*display));
            setenv("DISPLAY", m_display->name().c_str(), 1);
            if (!m_x_resources.empty()) {
                auto set = m_display->set_resources(m_x_resources);
                ASSERT_TRUE(set.has_value()) << set.error();
            }
        }
        // The program inherits the driver's environment: its data directory
        // goes to a fresh folder of this test, its model server is ours.
        setenv("XDG_DATA_HOME", m_data.path().c_str(), 1);
        // The page is painted by Skia on the processor: on Xvfb its GL is
        // Mesa's software rasterizer, in which Skia's painting threads
        // crashed the web process now and then (a segfault in swrast_dri.so),
        // ending the driver's session in the middle of a test.
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 1);
        setenv("QUILLON_MODEL_SERVER_URL", m_model_server_url.value_or(m_models.base_url()).c_str(), 1);
        m_driver.emplace();
        ASSERT_TRUE(m_driver->wait_until_ready(30s)) << "WebKitWebDriver did not start";
        auto session = WebDriverSession::start(m_driver->base_url(), m_binary, {"--automation"});
        ASSERT_TRUE(session.has_value()) << session.error();
        m_session.emplace(std::move(*session));
        ASSERT_TRUE(m_session->set_timeouts(20000, 5000).has_value());
        wait_for_bridge();
    }

    void TearDown() override { close(); }

    // A file of the program's data directory.
    std::filesystem::path data_file(const std::string& name) const { return m_data / "ru.quillon.almanar" / name; }

    // The small size's model file, and nothing else.
    void write_small_model(const TinyModelOptions& options) {
        std::filesystem::create_directories(data_file("models"));
        auto written = write_tiny_chat_model(data_file("models/model-s.gguf"), options);
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    // The small size chosen in the settings, and its model.
    void install_small_model(const TinyModelOptions& options) {
        write_file(data_file("settings.json"), R"({"modelTier":"small"})");
        write_small_model(options);
    }

    // Ends the session; the program must quit.
    void close() {
        if (m_session) {
            EXPECT_TRUE(m_session->end().has_value());
            EXPECT_TRUE(program_quit()) << "the program kept running after the driver ended its session";
        }
        m_session.reset();
        m_driver.reset();
    }

    // Quits the program and starts it again on the same data directory.
    void relaunch() {
        close();
        launch();
    }

    // Runs a script until it returns something other than false, null or
    // an empty string, and gives that value; fails the test at the deadline.
    nlohmann::json wait_until(const std::string& script, const std::string& what,
                              std::chrono::seconds timeout = std::chrono::seconds(60)) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        nlohmann::json value;
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = m_session->execute(script);
            if (got) {
                value = *got;
                if (!(value.is_null() || value == false || value == "")) return value;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the page never showed " << what << " (last value " << value << ")";
        return value;
    }

    // Clicks the first element matching a CSS selector, as a user would.
    void click(const std::string& selector) {
        auto element = m_session->find_element(selector);
        ASSERT_TRUE(element.has_value()) << selector << ": " << element.error();
        auto clicked = m_session->click(*element);
        ASSERT_TRUE(clicked.has_value()) << selector << ": " << clicked.error();
    }

    // Types into the first element matching a CSS selector.
    void type(const std::string& selector, const std::string& text) {
        auto element = m_session->find_element(selector);
        ASSERT_TRUE(element.has_value()) << selector << ": " << element.error();
        auto typed = m_session->send_keys(*element, text);
        ASSERT_TRUE(typed.has_value()) << selector << ": " << typed.error();
    }

    // Saves a picture of the window under the build tree's screenshots/
    // folder, once the fonts are in and two frames have been drawn, in the
    // theme given ("light" or "dark"; the page's own setting is put back).
    void screenshot(const std::string& name, const std::string& theme) {
        auto drawn = m_session->execute_async(R"JS(
          const [theme, done] = arguments;
          const root = document.documentElement;
          window.__themeBefore = root.dataset.theme;
          root.dataset.theme = theme;
          document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
        )JS", nlohmann::json::array({theme}));
        ASSERT_TRUE(drawn.has_value()) << drawn.error();
        auto png = m_session->screenshot_png();
        ASSERT_TRUE(png.has_value()) << png.error();
        const auto dir = std::filesystem::path(QUILLON_SCREENSHOT_DIR) / "screenshots";
        std::filesystem::create_directories(dir);
        write_file(dir / (name + "-" + theme + ".png"), *png);
        ASSERT_TRUE(m_session->execute("const before = window.__themeBefore;"
                                       "if (before === undefined) delete document.documentElement.dataset.theme;"
                                       "else document.documentElement.dataset.theme = before; return true;")
                        .has_value());
    }

    void screenshots(const std::string& name) {
        screenshot(name, "light");
        screenshot(name, "dark");
    }

    void wait_for_bridge() {
        using namespace std::chrono_literals;
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto up = m_session->execute("return document.readyState === 'complete' && !!window.quillon;");
            if (up && *up == true) return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "the page never came up with its bridge";
    }

    // Waits until the page's status line shows the model state; gives the
    // line's text.
    std::string wait_for_page_status(const std::string& state) {
        using namespace std::chrono_literals;
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto shown = m_session->execute(
                "const line = document.getElementById('model-status');"
                "return [line.dataset.state || '', line.textContent];");
            if (shown && (*shown)[0] == state) return (*shown)[1];
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the page never showed the status " << state;
        return {};
    }

    // Calls window.quillon.invoke in the page. The result is {"ok": value}
    // or {"error": message, "type": typeof message}.
    nlohmann::json invoke(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        static const char* script = R"JS(
          const [command, args, done] = arguments;
          window.quillon.invoke(command, args).then(
            (value) => done({ ok: value === undefined ? "undefined" : value }),
            (error) => done({ error: error, type: typeof error }));
        )JS";
        auto value = m_session->execute_async(script, nlohmann::json::array({command, args}));
        EXPECT_TRUE(value.has_value()) << command << ": " << (value ? "" : value.error());
        return value ? *value : nlohmann::json();
    }

    // Our process is the one whose environment names this test's data folder.
    std::optional<pid_t> program_pid() const {
        const std::string marker = "XDG_DATA_HOME=" + m_data.path().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path() / "exe", ec) != std::filesystem::path(m_binary)) continue;
            std::string environ = read_file(entry.path() / "environ");
            if (environ.find(marker + '\0') != std::string::npos || environ.ends_with(marker))
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
        return std::nullopt;
    }

    bool program_quit() const {
        using namespace std::chrono_literals;
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!program_pid()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string m_binary;
    Launch m_launch;
    TempDir m_data;
    LoopbackModelServer m_models;
    std::optional<VirtualDisplay> m_display;  // outlives the driver and the program
    std::optional<WebDriverServer> m_driver;
    std::optional<WebDriverSession> m_session;
};

}  // namespace quillon::testing
