// End to end: a question typed into the real window is answered piece by
// piece, Stop or the Esc key ends the answer, and the conversation is kept.

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

class ChatWindow : public DrivenWindow {
protected:
    ChatWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override {
        // A scripted model that never ends its turn, large enough to write at
        // a pace a person can stop, installed as the small model.
        TinyModelOptions options{.seed = 4, .n_embd = 256, .n_layer = 4, .n_head = 4, .n_ff = 1024};
        options.script = {{'\n', 0xD0}, {0xD0, 0x96}, {0x96, 'a'}, {'a', 'b'}, {'b', ' '}, {' ', 0xD0}};
        options.otherwise = 'c';
        options.never_ends = true;
        write_file(m_data / "ru.quillon.almanar/settings.json", R"({"modelTier":"small"})");
        std::filesystem::create_directories(m_data / "ru.quillon.almanar/models");
        auto written = write_tiny_chat_model(m_data / "ru.quillon.almanar/models/model-s.gguf", options);
        ASSERT_TRUE(written.has_value()) << written.error();
        launch();
        wait_for_page_status("ready");
        // Collect the pieces as the page receives them.
        ASSERT_TRUE(m_session
                        ->execute("window.__pieces = [];"
                                  "window.quillon.listen('generation-token', (p) => window.__pieces.push(p));"
                                  "return true;")
                        .has_value());
    }

    // What the user sees of the answer being written or last written.
    nlohmann::json answer_view() {
        auto view = m_session->execute(R"JS(
          const state = document.getElementById('answer-state');
          const answers = document.querySelectorAll('#messages .message[data-role=assistant] .message-body');
          const last = answers[answers.length - 1];
          const send = document.getElementById('send');
          // Markdown keeps no leading or trailing blanks, folds runs of them
          // and drops control characters; compare what survives of both.
          const fold = (text) => text.replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffd]/g, '')
                                     .replace(/\s+/g, ' ').trim();
          return {state: state.dataset.state, line: state.textContent,
                  answer: last ? fold(last.innerText) : null, shownStream: fold(window.__pieces.join('')),
                  streamingShown: !!document.querySelector('#messages [data-streaming=true]'),
                  pieces: window.__pieces.length, streamed: window.__pieces.join(''),
                  sendShown: !!send, stopShown: !!document.getElementById('stop')};
        )JS");
        EXPECT_TRUE(view.has_value()) << (view ? "" : view.error());
        return view ? *view : nlohmann::json::object();
    }

    template <class Predicate>
    nlohmann::json wait_for_view(Predicate&& done, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        nlohmann::json view;
        while (std::chrono::steady_clock::now() < deadline) {
            view = answer_view();
            if (done(view)) return view;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the page never showed " << what << ": " << view;
        return view;
    }

    // The stored conversations once the first one holds `count` messages.
    nlohmann::json wait_for_stored_messages(std::size_t count) {
        const auto file = m_data / "ru.quillon.almanar/conversations.json";
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        nlohmann::json stored;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(file)) {
                stored = nlohmann::json::parse(read_file(file), nullptr, false);
                if (stored.is_object() && stored["conversations"].size() == 1 &&
                    stored["conversations"][0]["messages"].size() == count)
                    return stored;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the conversation was never stored with " << count << " messages: " << stored;
        return stored;
    }

    enum class StopWith { Button, EscKey };

    void ask_and_stop(StopWith how) {
        // Stop words alone give no term: no passage enters the prompt, which the
        // generated vocabulary would spell byte by byte, and the answer starts
        // soon even on a busy machine.
        const std::string question = "Как же так?";
        type("#question", question);
        click("#send");

        // Pieces arrive while the answer is being written: Stop is offered
        // in place of Send, and the text grows.
        auto streaming = wait_for_view(
            [](const nlohmann::json& view) {
                return view["state"] == "streaming" && view["pieces"].get<int>() >= 3 && view["answer"].is_string() &&
                       view["answer"].get<std::string>().size() >= 6;
            },
            "a streaming answer");
        EXPECT_EQ(streaming["line"], "Пишем ответ…");
        EXPECT_EQ(streaming["streamingShown"], true);
        EXPECT_EQ(streaming["sendShown"], false);
        EXPECT_EQ(streaming["stopShown"], true);
        EXPECT_TRUE(streaming["answer"].get<std::string>().starts_with("Жab")) << streaming["answer"];
        EXPECT_EQ(m_session->execute("return document.querySelector('#streaming-answer').getAttribute('aria-live');")
                      .value(),
                  "polite");

        if (how == StopWith::Button) {
            click("#stop");
        } else {
            // WebDriver's code for the Escape key, typed where the user is.
            type("#question", "\xEE\x80\x8C");
        }
        auto stopped = wait_for_view([](const nlohmann::json& view) { return view["state"] == "stopped"; }, "the stop");
        EXPECT_EQ(stopped["line"], "Ответ остановлен.");
        EXPECT_EQ(stopped["streamingShown"], false);
        EXPECT_EQ(stopped["sendShown"], true);
        EXPECT_EQ(stopped["stopShown"], false);
        // The answer the command returned is what was streamed, and it ended
        // well before the budget.
        EXPECT_EQ(stopped["answer"], stopped["shownStream"]);
        EXPECT_LT(stopped["pieces"].get<int>(), 1024);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(answer_view()["pieces"], stopped["pieces"]) << "no piece after the stop";

        // The conversation is in the list under its question and on disk,
        // with the answer exactly as streamed.
        EXPECT_EQ(m_session->execute("return document.querySelector('.conversation .conversation-title').textContent;")
                      .value(),
                  question);
        auto stored = wait_for_stored_messages(2);
        EXPECT_EQ(stored["version"], 1);
        ASSERT_EQ(stored["conversations"].size(), 1u);
        const auto& messages = stored["conversations"][0]["messages"];
        ASSERT_EQ(messages.size(), 2u) << messages;
        EXPECT_EQ(messages[0]["content"], question);
        EXPECT_EQ(messages[1]["content"], stopped["streamed"]);
        EXPECT_EQ(messages[1]["stopped"], true);
    }
};

TEST_F(ChatWindow, AQuestionStreamsAnAnswerAndStopEndsIt) { ask_and_stop(StopWith::Button); }

TEST_F(ChatWindow, TheWaitShowsItsStagesInOrderAndStopDuringThePromptEndsTheRequest) {
    ASSERT_TRUE(m_session
                    ->execute("window.__progress = [];"
                              "window.quillon.listen('generation-progress', (p) => window.__progress.push(p));"
                              "return true;")
                    .has_value());
    // A question that finds passages: the generated vocabulary spells them
    // byte by byte, which makes the prompt long enough to stop in the middle.
    type("#question", "Как вернуть деньги за сломанный телефон по гарантии?");
    click("#send");

    // What the page shows while it waits, until it shows the prompt's share.
    std::vector<std::string> shown;
    nlohmann::json wait;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto view = m_session->execute(R"JS(
          const wait = document.getElementById('answer-wait');
          const bar = document.getElementById('prompt-progress');
          return wait ? {stage: wait.dataset.stage, text: wait.textContent, bar: bar ? bar.value : null,
                         stop: !!document.getElementById('stop')} : null;
        )JS");
        ASSERT_TRUE(view.has_value()) << view.error();
        if (view->is_object()) {
            const std::string stage = (*view)["stage"];
            if (shown.empty() || shown.back() != stage) shown.push_back(stage);
            if (stage == "prompt" && (*view)["bar"].is_number() && (*view)["bar"].get<double>() > 0) {
                wait = *view;
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(wait.is_object()) << "the prompt's share was never shown";
    EXPECT_EQ(shown.back(), "prompt");
    EXPECT_TRUE(wait["text"].get<std::string>().starts_with("Читаем материалы: ")) << wait;
    EXPECT_EQ(wait["stop"], true) << "Stop is offered while the prompt is read";
    click("#stop");

    auto stopped = wait_for_view([](const nlohmann::json& view) { return view["state"] == "stopped"; }, "the stop");
    EXPECT_EQ(stopped["pieces"], 0) << "the request ended before its first piece";
    const auto progress = m_session->execute("return window.__progress;").value();
    ASSERT_GE(progress.size(), 3u) << progress;
    EXPECT_EQ(progress[0], (nlohmann::json{{"stage", "rewrite"}}));
    EXPECT_EQ(progress[1], (nlohmann::json{{"stage", "search"}}));
    for (std::size_t i = 2; i < progress.size(); ++i) EXPECT_EQ(progress[i]["stage"], "prompt") << progress[i];
    const auto& last = progress.back();
    EXPECT_LT(last["done"].get<int>(), last["total"].get<int>()) << "the prompt was not read to the end: " << last;
}

// The program's processor time so far, in clock ticks; 0 when unknown.
long long processor_ticks(std::optional<pid_t> pid) {
    if (!pid) return 0;
    const std::string stat = read_file("/proc/" + std::to_string(*pid) + "/stat");
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string field;
    long long ticks = 0;
    // utime and stime are the 14th and 15th fields; the state is the 3rd.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stoll(field);
    return ticks;
}

TEST_F(ChatWindow, AQuestionLeftForAMomentBeforeSendIsAnsweredWithoutReadingTheMaterialsAfterSend) {
    ASSERT_TRUE(m_session
                    ->execute("window.__progress = [];"
                              "window.quillon.listen('generation-progress', (p) => window.__progress.push(p));"
                              "return true;")
                    .has_value());
    // A question that finds passages, whose prompt takes the generated
    // vocabulary a while to read.
    const auto pid = program_pid();
    ASSERT_TRUE(pid.has_value());
    const long long before = processor_ticks(pid);
    type("#question", "Как вернуть деньги за сломанный телефон по гарантии?");
    // The person pauses: the program prepares the answer, then rests (no
    // more than a fifth of a core for half a second).
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    long long last = processor_ticks(pid);
    int quiet = 0;
    std::this_thread::sleep_for(1s);
    while (quiet < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        const long long now = processor_ticks(pid);
        quiet = now - last <= 2 ? quiet + 1 : 0;
        last = now;
    }
    EXPECT_GT(last - before, 10) << "the answer was prepared: the program worked during the pause";
    EXPECT_EQ(m_session->execute("return window.__progress.length;").value(), 0) << "nothing was shown meanwhile";
    EXPECT_EQ(m_session->execute("return !!document.getElementById('answer-wait');").value(), false);
    EXPECT_EQ(answer_view()["sendShown"], true);

    click("#send");
    auto streaming = wait_for_view([](const nlohmann::json& view) { return view["pieces"].get<int>() >= 1; },
                                   "the first piece");
    EXPECT_EQ(streaming["state"], "streaming");
    const auto progress = m_session->execute("return window.__progress;").value();
    for (const auto& stage : progress) EXPECT_NE(stage["stage"], "prompt") << "the materials were read before Send";
    click("#stop");
    wait_for_view([](const nlohmann::json& view) { return view["state"] == "stopped"; }, "the stop");
}

TEST_F(ChatWindow, AConversationTooLongForTheModelOffersANewOne) {
    // A question longer than the model's context (32,768 tokens; 80,000
    // bytes of letters in no word's order) leaves no room even for the shortest answer; the back end
    // refuses it before it takes any memory. (A long answer budget alone is
    // shortened to fit, not refused.)
    ASSERT_TRUE(m_session->execute("window.__pieces = []; return true;").has_value());
    ASSERT_TRUE(m_session->execute(R"JS(
      const box = document.getElementById('question');
      box.value = 'Как же так? ' + Array.from({ length: 40000 }, (_, i) => String.fromCharCode(0x430 + (i * 7) % 32)).join('');
      box.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    )JS").has_value());
    click("#send");
    auto failed = wait_for_view([](const nlohmann::json& view) { return view["state"] == "failed"; }, "the refusal");
    auto offer = m_session->execute(R"JS(
      const offer = document.getElementById('too-long');
      const error = document.querySelector('#messages [data-error=true] .error-text');
      return {offer: offer ? offer.textContent : null, error: error ? error.textContent : null,
              button: !!document.getElementById('start-new-conversation')};
    )JS");
    ASSERT_TRUE(offer.has_value()) << offer.error();
    EXPECT_TRUE((*offer)["offer"].is_string()) << *offer;
    EXPECT_EQ((*offer)["button"], true);
    EXPECT_NE((*offer)["error"].get<std::string>().find("Запрос не помещается в контекст модели: "), std::string::npos)
        << *offer;
    click("#start-new-conversation");
    // The page renders the new conversation after the click's event, in its
    // next frame: read at once, the old messages may still be there.
    wait_until("return document.querySelectorAll('#messages .message').length === 0;",
               "a new, empty conversation is open");
}

TEST_F(ChatWindow, TheEscKeyEndsAnAnswerToo) { ask_and_stop(StopWith::EscKey); }

}  // namespace
}  // namespace quillon::testing
