// End to end: the real program, driven as a hostile or careless page would
// drive it, keeps answering. Deeply nested arguments and writes past a
// file-size limit must end in an error answer, never in the end of the
// process.

#include <chrono>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileInputWindow : public DrivenWindow {
protected:
    HostileInputWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override {
        // The download never gets a byte, so no model is ever loaded: the
        // commands below are answered before any generation could start.
        m_models.serve("main-s.gguf", std::string(1000, 'x'), {ServeBehaviour::Mode::Stall, 0});
        m_models.serve("main-m.gguf", std::string(1000, 'x'), {ServeBehaviour::Mode::Stall, 0});
    }

    fs::path data_file(const std::string& name) const { return m_data / "ru.quillon.almanar" / name; }

    // The program still answers a plain command.
    void expect_alive(const std::string& when) {
        auto status = invoke("get_model_status");
        EXPECT_TRUE(status.contains("ok")) << when << ": " << status;
    }
};

TEST_F(HostileInputWindow, DeeplyNestedArgumentsAreAnsweredWithAnError) {
    launch();
    const std::string too_deep = "invalid args `messages` for command `generate`: nested deeper than 16 levels";
    struct Case {
        const char* name;
        int levels;  // 0: an array that holds itself
    };
    // The page builds the nesting itself, as a script in it could.
    const Case cases[] = {
        {"a few levels too deep", 17},
        {"75,000 levels", 75000},
        {"100,000 levels", 100000},
        {"an array that holds itself", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = m_session->execute_async(R"JS(
          const [levels, done] = arguments;
          let messages = [];
          if (levels === 0) messages.push(messages);
          for (let i = 1; i < levels; ++i) messages = [messages];
          window.quillon.invoke("generate", { messages, maxTokens: 16 }).then(
            (value) => done({ ok: value }),
            (error) => done({ error: error, type: typeof error }));
        )JS", nlohmann::json::array({c.levels}));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nlohmann::json({{"error", too_deep}, {"type", "string"}}));
        expect_alive(c.name);
    }

    // The arguments themselves an array: the same limit, with no key to name.
    const std::string too_deep_args = "invalid args for command `generate`: nested deeper than 16 levels";
    for (const int levels : {16, 40000}) {
        SCOPED_TRACE(levels);
        auto answer = m_session->execute_async(R"JS(
          const [levels, done] = arguments;
          let args = [];
          for (let i = 1; i < levels; ++i) args = [args];
          window.quillon.invoke("generate", args).then(
            (value) => done({ ok: value }),
            (error) => done({ error: error, type: typeof error }));
        )JS", nlohmann::json::array({levels}));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, nlohmann::json({{"error", too_deep_args}, {"type", "string"}}));
        expect_alive(std::to_string(levels) + " levels of arguments");
    }

    // At the limit the request goes through to the back end, whose decoder
    // refuses a message that is an array of arrays.
    auto at_limit = m_session->execute_async(R"JS(
      const done = arguments[0];
      let messages = [];
      for (let i = 1; i < 14; ++i) messages = [messages];
      window.quillon.invoke("generate", { messages, maxTokens: 16 }).then(
        (value) => done({ ok: value }), (error) => done({ error: error }));
    )JS");
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
    EXPECT_EQ((*at_limit)["error"],
              "invalid args `messages` for command `generate`: element 0: a message array must hold exactly two strings");
}

TEST_F(HostileInputWindow, UnderAFileSizeLimitAnOversizedSaveFailsAndTheProgramLives) {
    launch();
    // The limit is set on the running program alone, not inherited from
    // here: its page's process, which hands the large message over in shared
    // memory of that size, keeps writing freely.
    const auto pid = program_pid();
    ASSERT_TRUE(pid.has_value());
    rlimit limit{};
    ASSERT_EQ(prlimit(*pid, RLIMIT_FSIZE, nullptr, &limit), 0);
    limit.rlim_cur = 1024 * 1024;
    ASSERT_EQ(prlimit(*pid, RLIMIT_FSIZE, &limit, nullptr), 0);

    const std::string small = R"({"version":1,"conversations":[]})";
    ASSERT_EQ(invoke("save_conversations", {{"data", small}}), nlohmann::json({{"ok", nullptr}}));

    const auto companion = data_file("conversations.json.tmp");
    // The page makes the text itself: the program hands what the driver
    // sends on to the page in shared memory, which the limit would refuse.
    auto oversized = m_session->execute_async(R"JS(
      const done = arguments[0];
      window.quillon.invoke("save_conversations", { data: "x".repeat(3 * 1024 * 1024) }).then(
        (value) => done({ ok: value }), (error) => done({ error: error }));
    )JS");
    ASSERT_TRUE(oversized.has_value()) << oversized.error();
    EXPECT_EQ((*oversized)["error"], "write(" + companion.string() + "): File too large") << *oversized;
    EXPECT_FALSE(fs::exists(companion)) << "the partial companion stayed";
    EXPECT_EQ(read_file(data_file("conversations.json")), small);

    expect_alive("after the oversized save");
    EXPECT_EQ(invoke("save_settings", {{"data", R"({"theme":"dark"})"}}), nlohmann::json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace quillon::testing
