// The answer prepared while the person types: a generate with the same
// request takes over the rewrite and the evaluated prompt and writes what an
// unprepared one writes, and a preparation gives way to a newer one, to an
// answer, a Stop, a reload and an update, leaving them as they are without it.

#include <algorithm>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_state/app_state.h"
#include "chat/generation.h"
#include "chat/generation_fixture.h"
#include "chat/model_loader.h"
#include "chat/prompt.h"
#include "llama_runtime/model_ops.h"
#include "llama_runtime/model_slot.h"
#include "models/model_update.h"
#include "rag/retrieval.h"

namespace quillon::chat {
namespace {

constexpr const char* kPhoneQuestion = "Как вернуть деньги за сломанный телефон";

// Its next token depends on the last one alone: "ok." to every prompt, the
// rewrite's included.
testing::TinyModelOptions scripted() {
    testing::TinyModelOptions options;
    options.script = {{'\n', 'o'}, {'o', 'k'}, {'k', '.'}, {'.', kTinyImEnd}};
    return options;
}

// The same, wide enough that a long prompt takes a while to read.
testing::TinyModelOptions slow() {
    testing::TinyModelOptions options = scripted();
    options.n_embd = 128;
    options.n_layer = 4;
    return options;
}

// A question of n characters without a word retrieval could search for: a
// long prompt, which each filler makes different from the others.
std::string long_question(std::string_view filler, std::size_t n = 20000) {
    std::string text;
    while (text.size() < n) text += filler;
    return text;
}

GenerationRequest request_for(const std::string& question, std::uint32_t max_tokens = 8) {
    return {{{"user", question}}, max_tokens, std::nullopt, std::nullopt};
}

class AnswerPreparation : public Generation {
protected:
    // Loads the model as the program does once it starts (the status
    // becomes ready and the warm-up runs) and waits for all of it.
    void load() {
        start_model_load(chat_services());
        ASSERT_TRUE(wait_for_outcomes(++m_loads));
        ASSERT_TRUE(m_shell->wait_until_idle(60s));
    }

    Result<std::string> answer(const GenerationRequest& request, GenerationTimings& timings) {
        GenerationOptions options;
        options.timings = &timings;
        return generate_answer(chat_services(), request, options);
    }

    // A preparation on a thread of its own; `reading` is ready once its
    // search is done, the moment its prompt begins to be read, and a little
    // after, so that it is in the middle of a chunk.
    struct Running {
        std::future<Result<void>> done;
        std::future<void> reading;
        std::shared_ptr<GenerationTimings> timings = std::make_shared<GenerationTimings>();
    };
    Running prepare_in_background(const GenerationRequest& request, std::function<void()> rewrite_begins = {}) {
        auto reading = std::make_shared<std::promise<void>>();
        Running running;
        running.reading = reading->get_future();
        GenerationOptions options;
        options.rewrite_begins = std::move(rewrite_begins);
        options.timings = running.timings.get();
        options.retrieve_passages = [reading](const std::vector<std::string>& queries) {
            auto found = rag::retrieve_passage_indices(queries);
            std::thread([reading] {
                std::this_thread::sleep_for(50ms);
                reading->set_value();
            }).detach();
            return found;
        };
        const std::uint64_t turn = begin_answer_preparation();
        running.done = std::async(std::launch::async, [this, request, options, turn] {
            return prepare_answer(chat_services(), request, turn, options);
        });
        return running;
    }

    // The preparation has ended without reading its prompt to the end.
    static void expect_abandoned(Running& running) {
        ASSERT_EQ(running.done.wait_for(60s), std::future_status::ready);
        const auto result = running.done.get();
        EXPECT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(running.timings->prompt_evaluation.count(), 0) << "it did not read its prompt to the end";
    }

    std::vector<std::string> stages_since(std::size_t events_before) const {
        std::vector<std::string> stages;
        const auto events = m_shell->events();
        for (std::size_t i = events_before; i < events.size(); ++i)
            if (events[i].name == "generation-progress")
                stages.push_back(nlohmann::json::parse(events[i].payload_json)["stage"]);
        return stages;
    }

    std::size_t m_loads = 0;
};

TEST_F(AnswerPreparation, APreparedQuestionIsAnsweredAsAnUnpreparedOneReadingOnlyItsLastToken) {
    install_model(scripted());
    load();
    GenerationTimings unprepared;
    const auto expected = answer(request_for(kPhoneQuestion), unprepared);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    EXPECT_EQ(*expected, "ok.");
    EXPECT_LT(unprepared.reused_prompt_tokens + 256, unprepared.prompt_tokens) << "the passages were read after Send";

    // The same question in a fresh program, prepared first: the page is told
    // nothing while it is prepared.
    ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
    load();
    std::size_t events_before = m_shell->events().size();
    ASSERT_TRUE(prepare_answer(chat_services(), request_for(kPhoneQuestion), begin_answer_preparation()).has_value());
    EXPECT_EQ(m_shell->events().size(), events_before) << "no event while preparing";

    GenerationTimings prepared;
    EXPECT_EQ(answer(request_for(kPhoneQuestion), prepared).value(), *expected);
    EXPECT_EQ(prepared.prompt_tokens, unprepared.prompt_tokens);
    EXPECT_EQ(prepared.reused_prompt_tokens, prepared.prompt_tokens - 1) << "only the last token is read again";
    EXPECT_TRUE(stages_since(events_before).empty()) << "no rewrite, search or reading shown";
    EXPECT_EQ(events_named("generation-sources").size(), 2u) << "the sources still come with the answer";

    // The question changed after the pause: the rewrite is done again, and
    // the prompt is read from where the two differ.
    const std::string changed = std::string(kPhoneQuestion) + "?";
    events_before = m_shell->events().size();
    GenerationTimings after_change;
    EXPECT_EQ(answer(request_for(changed), after_change).value(), *expected);
    EXPECT_EQ(stages_since(events_before).front(), "rewrite");
    const std::size_t question_tokens = 64;  // the question mark and the turn's end, byte by byte
    EXPECT_GE(after_change.reused_prompt_tokens + question_tokens, after_change.prompt_tokens) << "only the tail is read";
}

TEST_F(AnswerPreparation, ANewerPreparationAbandonsTheRunningOneAndIsTakenOver) {
    install_model(slow());
    load();
    auto running = prepare_in_background(request_for(long_question("да и не "), 50));
    ASSERT_EQ(running.reading.wait_for(60s), std::future_status::ready);
    // A keystroke and the pause after it: the page asks for the new draft.
    auto newer = dispatch("prepare_answer", ask(kQuestionWithoutTerms, 8));
    expect_abandoned(running);
    ASSERT_EQ(newer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(newer.get().payload, "null");

    GenerationTimings sent;
    EXPECT_EQ(answer(request_for(kQuestionWithoutTerms), sent).value(), "ok.");
    EXPECT_EQ(sent.reused_prompt_tokens, sent.prompt_tokens - 1) << "the newer draft was prepared whole";
}

TEST_F(AnswerPreparation, SendDuringTheRewriteOfTheSameQuestionTakesTheRewriteOver) {
    install_model(slow());
    load();
    // A question the rewrite reads 1,500 characters of: the rewrite takes a
    // while, and Send comes in the middle of it.
    const std::string question = long_question("да и не ", 1500);
    // Send comes as the rewrite begins, and the rewrite goes on only once the
    // answer waits for the model: the rewrite surely runs while it waits.
    std::future<runtime::CommandAnswer> sent;
    std::size_t events_before = 0;
    auto answer_waits = std::make_shared<std::promise<void>>();
    auto running = prepare_in_background(request_for(question), [&, answer_waits] {
        events_before = m_shell->events().size();
        sent = dispatch("generate", ask(question, 8));
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!llama_runtime::chat_model_slot().wanted() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        answer_waits->set_value();
    });
    ASSERT_EQ(answer_waits->get_future().wait_for(60s), std::future_status::ready);
    ASSERT_EQ(sent.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(text_of(sent.get()), "ok.");
    const auto stages = stages_since(events_before);
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "rewrite"), 0) << "the answer took the rewrite over";
    // The preparation gave way after its rewrite, before its prompt.
    ASSERT_EQ(running.done.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(running.done.get().has_value());

    // Another question sent during a rewrite: the rewrite gives way and
    // the answer makes its own.
    const std::string other = long_question("нет и да ", 1500);
    auto rewriting_again = std::make_shared<std::promise<void>>();
    auto abandoned = prepare_in_background(request_for(other), [rewriting_again] { rewriting_again->set_value(); });
    ASSERT_EQ(rewriting_again->get_future().wait_for(60s), std::future_status::ready);
    const std::size_t before_other = m_shell->events().size();
    auto sent_other = dispatch("generate", ask(question + " ну", 8));
    expect_abandoned(abandoned);
    ASSERT_EQ(sent_other.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(text_of(sent_other.get()), "ok.");
    const auto other_stages = stages_since(before_other);
    EXPECT_EQ(std::count(other_stages.begin(), other_stages.end(), "rewrite"), 1);
}

TEST_F(AnswerPreparation, EverythingElseTakesPrecedenceAndBehavesAsWithoutAPreparation) {
    install_model(slow());
    load();
    struct Case {
        const char* what;
        const char* filler;  // each case's own prompt, so none reuses another's
        std::function<void()> during;
        bool answers_after = true;
    };
    std::future<runtime::CommandAnswer> sent;
    const Case cases[] = {
        {"Send", "да и не ", [&] { sent = dispatch("generate", ask(kQuestionWithoutTerms, 8)); }},
        {"Stop", "нет и да ",
         [&] { EXPECT_EQ(m_shell->invoke("cancel_generation", nlohmann::json::object(), 60s).payload, "null"); }},
        {"a reload", "ну и вот ",
         [&] {
             EXPECT_EQ(m_shell->invoke("reload_model", nlohmann::json::object(), 60s).payload, "null");
             ASSERT_TRUE(wait_for_outcomes(++m_loads));
         }},
        {"an update", "то да сё ",
         [&] {
             models::announce_model_update(services(), "v2.gguf");
             EXPECT_EQ(m_shell->invoke("update_model", nlohmann::json::object(), 60s).payload, "null");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto running = prepare_in_background(request_for(long_question(c.filler), 50));
        ASSERT_EQ(running.reading.wait_for(60s), std::future_status::ready);
        c.during();
        expect_abandoned(running);
        if (sent.valid()) {
            ASSERT_EQ(sent.wait_for(60s), std::future_status::ready);
            EXPECT_EQ(text_of(sent.get()), "ok.") << "the answer is written whole";
        }
        ASSERT_TRUE(m_shell->wait_until_idle(60s));
        if (!c.answers_after) {
            bool loaded = true;
            (void)llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) { loaded = held.model != nullptr; });
            EXPECT_FALSE(loaded) << "the update freed the model";
            continue;
        }
        EXPECT_EQ(text_of(generate(ask(kQuestionWithoutTerms, 8))), "ok.") << "the next answer is not stopped";
    }
}

}  // namespace
}  // namespace quillon::chat
