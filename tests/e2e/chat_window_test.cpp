// End to end: a question typed into the real window is answered piece by
// piece, and Stop ends the answer.

#include <chrono>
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

    nlohmann::json answer_view() {
        auto view = m_session->execute(
            "const state = document.getElementById('answer-state');"
            "return {state: state.dataset.state, line: state.textContent,"
            "        answer: document.getElementById('answer').textContent,"
            "        pieces: window.__pieces.length, streamed: window.__pieces.join(''),"
            "        sendDisabled: document.getElementById('send').disabled,"
            "        stopDisabled: document.getElementById('stop').disabled};");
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
};

TEST_F(ChatWindow, AQuestionStreamsAnAnswerAndStopEndsIt) {
    auto question = m_session->find_element("#question");
    ASSERT_TRUE(question.has_value()) << question.error();
    ASSERT_TRUE(m_session->send_keys(*question, "Как вернуть деньги за сломанный телефон?").has_value());
    auto send = m_session->find_element("#send");
    ASSERT_TRUE(send.has_value()) << send.error();
    ASSERT_TRUE(m_session->click(*send).has_value());

    // Pieces arrive while the answer is being written: Stop is offered and
    // the text grows.
    auto streaming = wait_for_view(
        [](const nlohmann::json& view) { return view["state"] == "streaming" && view["pieces"].get<int>() >= 3; },
        "a streaming answer");
    EXPECT_EQ(streaming["line"], "Пишем ответ…");
    EXPECT_EQ(streaming["sendDisabled"], true);
    EXPECT_EQ(streaming["stopDisabled"], false);
    EXPECT_TRUE(streaming["answer"].get<std::string>().starts_with("Жab")) << streaming["answer"];

    auto stop = m_session->find_element("#stop");
    ASSERT_TRUE(stop.has_value()) << stop.error();
    ASSERT_TRUE(m_session->click(*stop).has_value());
    auto stopped = wait_for_view([](const nlohmann::json& view) { return view["state"] == "stopped"; }, "the stop");
    EXPECT_EQ(stopped["line"], "Ответ остановлен.");
    EXPECT_EQ(stopped["sendDisabled"], false);
    EXPECT_EQ(stopped["stopDisabled"], true);
    // The answer the command returned is exactly what was streamed, and it
    // ended well before the budget of 4096 tokens.
    EXPECT_EQ(stopped["answer"], stopped["streamed"]);
    EXPECT_LT(stopped["pieces"].get<int>(), 4096);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(answer_view()["pieces"], stopped["pieces"]) << "no piece after the stop";
}

}  // namespace
}  // namespace quillon::testing
