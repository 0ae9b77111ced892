#pragma once

// A headless application with a generated chat model, for the tests of
// answers: asking, reading the streamed pieces and the progress events.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "support/model_app.h"

namespace quillon::chat {

using namespace std::chrono_literals;
using testing::kTinyImEnd;

// A budget that the tests that stop an endless answer never reach. It also
// sizes the context, whose attention mask is rebuilt at every decode, so it
// stays moderate: sanitizer builds run these tests too.
inline constexpr std::uint32_t kFarBeyondTheTest = 20000;

// Questions of stop words alone give no term and find no passage, which
// keeps the prompt short (the generated vocabulary spells passages byte by
// byte, some 6,000 tokens for three) in the tests of the token loop; the
// test of the embedding model asks a real question.
inline constexpr const char* kQuestionWithoutTerms = "А мне как?";

// A headless application with a generated chat model installed as the small
// model, which the settings select, so that generate loads it from disk.
class Generation : public testing::ModelAppTest {
protected:
    void install_model(const testing::TinyModelOptions& options = {}) {
        testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
        std::filesystem::create_directories(data("models"));
        auto written = testing::write_tiny_chat_model(data("models/model-s.gguf"), options);
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    static nlohmann::json ask(const std::string& question, std::uint32_t max_tokens,
                              std::optional<std::uint32_t> seed = std::nullopt) {
        nlohmann::json args = {{"messages", {{{"role", "user"}, {"content", question}}}}, {"maxTokens", max_tokens}};
        if (seed) args["seed"] = *seed;
        return args;
    }

    runtime::CommandAnswer generate(const nlohmann::json& args) { return m_shell->invoke("generate", args, 120s); }

    // Hands the request to the dispatcher as the window does and returns at
    // once: a command dispatched after this one is dispatched after it.
    std::future<runtime::CommandAnswer> dispatch(const std::string& command, nlohmann::json args) {
        auto answer = std::make_shared<std::promise<runtime::CommandAnswer>>();
        auto future = answer->get_future();
        runtime::CommandRequest request{command, std::move(args), runtime::Responder([answer](runtime::CommandAnswer a) {
                                          answer->set_value(std::move(a));
                                      })};
        EXPECT_TRUE(app::dispatch_command(request, app())) << command;
        return future;
    }

    // The "generation-progress" payloads so far, in order.
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> found;
        for (const auto& event : events_named("generation-progress"))
            found.push_back(nlohmann::json::parse(event.payload_json));
        return found;
    }
    // Waits until a progress event after the first `after` events satisfies
    // wanted.
    bool wait_for_progress(const std::function<bool(const nlohmann::json&)>& wanted, std::size_t after = 0) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto events = m_shell->events();
            for (std::size_t i = after; i < events.size(); ++i)
                if (events[i].name == "generation-progress" && wanted(nlohmann::json::parse(events[i].payload_json)))
                    return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::future<runtime::CommandAnswer> generate_later(const nlohmann::json& args) {
        return std::async(std::launch::async, [this, args] { return generate(args); });
    }

    // The generated text of a successful answer.
    static std::string text_of(const runtime::CommandAnswer& answer) {
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
        if (answer.kind != runtime::CommandAnswer::Kind::Success) return {};
        return nlohmann::json::parse(answer.payload).get<std::string>();
    }

    // The pieces of every "generation-token" event so far, in order.
    std::vector<std::string> pieces() const {
        std::vector<std::string> found;
        for (const auto& event : events_named("generation-token"))
            found.push_back(nlohmann::json::parse(event.payload_json).get<std::string>());
        return found;
    }
    static std::string joined(const std::vector<std::string>& pieces, std::size_t from = 0,
                              std::size_t to = std::string::npos) {
        std::string text;
        for (std::size_t i = from; i < std::min(to, pieces.size()); ++i) text += pieces[i];
        return text;
    }

    // Waits until at least count pieces have been sent.
    bool wait_for_pieces(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (pieces().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // A model that repeats "ab" until the repetition penalties push it off,
    // and never ends its turn.
    static testing::TinyModelOptions endless() {
        testing::TinyModelOptions options;
        options.script = {{'\n', 'a'}, {'a', 'b'}, {'b', 'a'}};
        options.otherwise = 'c';
        options.never_ends = true;
        return options;
    }
};

}  // namespace quillon::chat
