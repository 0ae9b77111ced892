// End to end: the real binary in a real window under a virtual display,
// driven through WebKitWebDriver as a user's page would drive it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program of this build tree, or the one QUILLON_APP_UNDER_TEST names:
// the package's test runs these cases against the program it unpacked.
std::string program_under_test() {
    const char* other = std::getenv("QUILLON_APP_UNDER_TEST");
    return other && *other ? other : QUILLON_APP_BINARY;
}

class RealWindow : public DrivenWindow {
protected:
    RealWindow() : DrivenWindow(program_under_test(), Launch::ByTest) {}

    void SetUp() override {
        // The model file answers with its headers and then nothing, so the
        // status stays at the download's first value.
        m_models.serve("main-s.gguf", std::string(1000, 'x'), {ServeBehaviour::Mode::Stall, 0});
        m_models.serve("main-m.gguf", std::string(1000, 'x'), {ServeBehaviour::Mode::Stall, 0});
        launch();
        wait_for_page_status("downloading");
    }

    fs::path data_file(const std::string& name) const { return m_data / "ru.quillon.almanar" / name; }
};

TEST_F(RealWindow, OpensTheEmbeddedInterfaceAndAnswersTheModelStatus) {
    EXPECT_EQ(m_session->title().value(), "Quillon Almanar");
    EXPECT_EQ(m_session->url().value(), "app://localhost/index.html");
    EXPECT_EQ(m_session->execute("return document.documentElement.lang;").value(), "ru");
    EXPECT_EQ(m_session->execute("return document.querySelector('meta[name=description]').content;").value(),
              "Локальный ИИ-ассистент по правам потребителя, налогам, госуслугам и личным финансам");

    // The model server has no model for it: the first download never gets
    // a byte, and the page shows the status the back end reports.
    auto status = invoke("get_model_status");
    EXPECT_EQ(status, nlohmann::json::parse(R"({"ok":{"state":"downloading","downloaded":0,"total":0,"percent":0}})"));
    EXPECT_EQ(m_session->execute("return document.getElementById('model-status').textContent;").value(),
              "Скачиваем модель: 0 Б");

    auto unknown = invoke("Get_model_status");
    EXPECT_EQ(unknown["type"], "string");
    EXPECT_EQ(unknown["error"], "command Get_model_status not found");

    // The window's inner size is 1000 x 800: the screenshot's PNG header says so.
    auto png = m_session->screenshot_png();
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GT(png->size(), 24u);
    auto be32 = [&](std::size_t at) {
        auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>((*png)[at + i])); };
        return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    };
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_EQ(be32(20), 800u);
    write_file(fs::path(QUILLON_SCREENSHOT_DIR) / "window.png", *png);
}

TEST_F(RealWindow, SavesAndLoadsTheProfileThroughTheBridge) {
    EXPECT_EQ(invoke("load_profile"), nlohmann::json::parse(R"({"ok":""})"));
    const std::string profile = R"({"fullName":"Иванова Мария Петровна","birthDate":"01.02.1990","address":"г. Казань, ул. Баумана, д. 1"})";
    EXPECT_EQ(invoke("save_profile", {{"data", profile}}), nlohmann::json::parse(R"({"ok":null})"));
    EXPECT_EQ(invoke("load_profile"), nlohmann::json({{"ok", profile}}));
    EXPECT_EQ(read_file(data_file("profile.json")), profile);

    auto missing = invoke("save_profile");
    EXPECT_EQ(missing["error"], "invalid args `data` for command `save_profile`: missing required key");
}

TEST_F(RealWindow, RefusesOutsideAddressesAndMessagesWithoutTheToken) {
    // Navigation away from our origin is refused: the page stays.
    ASSERT_TRUE(m_session->execute("window.location.href = 'https://example.org/'; return true;").has_value());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(m_session->url().value(), "app://localhost/index.html");
    EXPECT_EQ(m_session->execute("return !!window.quillon;").value(), true) << "the page was replaced";

    // No new window.
    EXPECT_EQ(m_session->execute("return window.open('https://example.org/') === null;").value(), true);

    // A message posted without the bridge's token is refused.
    auto forged = m_session->execute_async(R"JS(
      const done = arguments[0];
      window.webkit.messageHandlers.quillon
        .postMessage({ token: "guess", command: "save_settings", args: { data: "forged" } })
        .then((v) => done("accepted " + v), (e) => done(e.message));
    )JS");
    ASSERT_TRUE(forged.has_value()) << forged.error();
    EXPECT_EQ(*forged, "message refused: not sent by the application's page");

    // A srcdoc frame, which would share the handler, never runs its script.
    ASSERT_TRUE(m_session->execute(R"JS(
      const frame = document.createElement('iframe');
      frame.srcdoc = '<script>window.webkit.messageHandlers.quillon.postMessage({command:"save_settings",args:{data:"framed"}})</script>';
      document.body.appendChild(frame);
      return true;
    )JS").has_value());
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(fs::exists(data_file("settings.json")));

    // Nothing outside our origin is fetched.
    auto fetched = m_session->execute_async(R"JS(
      const done = arguments[0];
      fetch('http://127.0.0.1:9/').then(() => done('fetched'), () => done('blocked'));
    )JS");
    EXPECT_EQ(fetched.value(), "blocked");
}

}  // namespace
}  // namespace quillon::testing
