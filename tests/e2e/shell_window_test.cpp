// The window (src/window) in a real display, under a dispatcher of the test's own
// (tests/e2e/shell_harness.cpp): what every command and event relies on.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ShellWindow : public DrivenWindow {
protected:
    ShellWindow() : DrivenWindow(QUILLON_HARNESS_BINARY) {}
};

TEST_F(ShellWindow, AnEventSentBeforeThePageLoadedReachesItsFirstListener) {
    auto early = m_session->execute("return JSON.stringify(window.__early);");
    ASSERT_TRUE(early.has_value()) << early.error();
    EXPECT_EQ(*early, R"([{"when":"set-up","order":["b","a"]}])");
}

TEST_F(ShellWindow, AnswersKeepTheirJsonTextAndErrorsAreStrings) {
    // Key order survives: the page gets the back end's text, parsed.
    auto ordered = m_session->execute_async(R"JS(
      const done = arguments[0];
      window.quillon.invoke("ordered").then((v) => done(JSON.stringify(v)), (e) => done("error " + e));
    )JS");
    EXPECT_EQ(ordered.value(), R"({"z":1,"a":"я","m":[3,{"y":true,"b":null}]})");

    EXPECT_EQ(invoke("later"), json({{"ok", "answered from a task"}}));
    EXPECT_EQ(invoke("throws"), json({{"error", "handler failed"}, {"type", "string"}}));
    EXPECT_EQ(invoke("drop"), json({{"error", "command ended without an answer"}, {"type", "string"}}));
    EXPECT_EQ(invoke("nothing"), json({{"error", "command nothing not found"}, {"type", "string"}}));
    EXPECT_EQ(invoke("ordered", json::array({1})),
              json({{"error", "invalid args for command ordered: not an object"}, {"type", "string"}}));
}

TEST_F(ShellWindow, EventsFromAWorkerThreadArriveInOrderUntilUnlistened) {
    auto collected = m_session->execute_async(R"JS(
      const done = arguments[0];
      const seen = [];
      const stop = window.quillon.listen("tick", (payload) => {
        seen.push(payload.seq);
        if (payload.text !== "ё") seen.push("bad text");
        if (seen.length === 300) {
          stop();
          // A second round after unlistening must not reach this handler.
          window.quillon.invoke("emit", { event: "tick", count: 5 })
            .then(() => new Promise((resolve) => setTimeout(resolve, 500)))
            .then(() => done(seen));
        }
      });
      window.quillon.invoke("emit", { event: "tick", count: 300 });
    )JS");
    ASSERT_TRUE(collected.has_value()) << collected.error();
    ASSERT_TRUE(collected->is_array());
    ASSERT_EQ(collected->size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ((*collected)[i], i) << "event " << i;
}

// WebKit reads every script message into one shared JavaScript context and
// drops that context after 10 s without messages, making a new one for the
// next. An answer that comes later than that, as a long question's does,
// must not depend on the context its message was read into: the program
// used to end on the third such answer. Twenty long calls in one program,
// each answered 15 s after its message, most with another message sent once
// WebKit has let the first one's context go, as the page's status requests
// are.
TEST_F(ShellWindow, AnswersGivenLongAfterTheirMessageKeepTheProgramAlive) {
    for (int round = 0; round < 20; ++round) {
        const bool another_message = round % 4 != 3;
        auto answered = m_session->execute_async(R"JS(
          const [anotherMessage, done] = arguments;
          // A long question: a pasted contract in the arguments.
          const question = "Договор займа, пункт 4.2: ".repeat(800) + Math.random();
          const slow = window.quillon.invoke("after", { ms: 15000, question });
          if (anotherMessage) setTimeout(() => window.quillon.invoke("ordered"), 12000);
          slow.then((v) => done(JSON.stringify(v)), (e) => done("error " + e));
        )JS",
                                                 json::array({another_message}));
        ASSERT_TRUE(answered.has_value()) << "round " << round << ": " << answered.error();
        EXPECT_EQ(*answered, R"({"slept":15000})") << "round " << round;
    }
    EXPECT_EQ(invoke("ordered"), json({{"ok", {{"z", 1}, {"a", "я"}, {"m", {3, {{"y", true}, {"b", nullptr}}}}}}}));
}

// Answers given after their message's reply find their own call among many
// waiting, whatever order they come in.
TEST_F(ShellWindow, OverlappingCallsEachGetTheirOwnAnswer) {
    auto answered = m_session->execute_async(R"JS(
      const done = arguments[0];
      const calls = [];
      for (let i = 0; i < 20; ++i) {
        calls.push(new Promise((resolve) => setTimeout(resolve, i * 200))
          .then(() => window.quillon.invoke("after", { ms: 3000 - (i % 5) * 600 })));
        calls.push(window.quillon.invoke("ordered").then((v) => v.z));
      }
      Promise.all(calls).then((answers) => done(answers), (e) => done("error " + e));
    )JS");
    ASSERT_TRUE(answered.has_value()) << answered.error();
    ASSERT_TRUE(answered->is_array()) << *answered;
    ASSERT_EQ(answered->size(), 40u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ((*answered)[2 * i], json({{"slept", 3000 - (i % 5) * 600}})) << "call " << i;
        EXPECT_EQ((*answered)[2 * i + 1], 1) << "call " << i;
    }
}

TEST_F(ShellWindow, ShowsTheEmbeddedSiteUnderItsOwnTitle) {
    EXPECT_EQ(m_session->url().value(), "app://localhost/index.html");
    EXPECT_EQ(m_session->execute("return document.body.textContent.trim();").value(), "Здравствуйте");
    // The window title is the shell's, the page's title is the page's.
    EXPECT_EQ(m_session->title().value(), "Проверка");
    auto missing = m_session->execute_async(R"JS(
      const done = arguments[0];
      fetch('/no/such/file.js').then((r) => done(r.status + ' ' + r.headers.get('content-type')), () => done('failed'));
    )JS");
    EXPECT_EQ(missing.value(), "404 text/html; charset=utf-8");
}

}  // namespace
}  // namespace quillon::testing
