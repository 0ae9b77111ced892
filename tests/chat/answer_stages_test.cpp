// What a request does before its first piece: the stages it tells the page,
// stopping at each of them, the prompt prefix it reuses from the request
// before, and the shared beginnings evaluated once the model is ready.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/generation.h"
#include "chat/generation_fixture.h"
#include "chat/model_loader.h"
#include "chat/prompt.h"
#include "chat/search_queries.h"
#include "llama_runtime/model_ops.h"
#include "llama_runtime/model_slot.h"
#include "rag/knowledge_index.h"
#include "rag/reference.h"

namespace quillon::chat {
namespace {

constexpr const char* kPhoneQuestion = "Как вернуть деньги за сломанный телефон?";
constexpr const char* kPassportQuestion = "Потерял паспорт, что делать дальше?";

// A scripted model's next token depends on the last one alone, so its
// answer is the same whatever part of the prompt was evaluated before.
testing::TinyModelOptions scripted() {
    testing::TinyModelOptions options;
    options.script = {{'\n', 'o'}, {'o', 'k'}, {'k', '.'}, {'.', kTinyImEnd}};
    return options;
}

// A text of n characters without a word that retrieval could search for.
std::string long_text_without_terms(std::size_t n) {
    std::string text;
    while (text.size() < n) text += "да и не ";
    return text;
}

class AnswerStages : public Generation {
protected:
    // Every event of a request in order: the progress payloads and, for each
    // piece, {"piece": text}.
    std::vector<nlohmann::json> timeline() const {
        std::vector<nlohmann::json> found;
        for (const auto& event : m_shell->events()) {
            if (event.name == "generation-progress") found.push_back(nlohmann::json::parse(event.payload_json));
            if (event.name == "generation-token")
                found.push_back({{"piece", nlohmann::json::parse(event.payload_json)}});
        }
        return found;
    }

    Result<std::string> answer_directly(const std::string& question, GenerationTimings& timings,
                                        std::optional<std::string> topic = std::nullopt) {
        GenerationRequest request{{{"user", question}}, 8, std::nullopt, std::move(topic)};
        GenerationOptions options;
        options.timings = &timings;
        return generate_answer(chat_services(), request, options);
    }

    std::size_t token_count(const std::vector<llama_runtime::PromptSegment>& text) {
        std::size_t count = 0;
        (void)llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) {
            count = llama_runtime::tokenize_prompt(held.model.get(), text).value().size();
        });
        return count;
    }
};

TEST_F(AnswerStages, TheStagesComeInOrderBeforeTheFirstPiece) {
    install_model();
    text_of(generate(ask(kPhoneQuestion, 6)));
    const auto events = timeline();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], (nlohmann::json{{"stage", "rewrite"}}));
    EXPECT_EQ(events[1], (nlohmann::json{{"stage", "search"}}));
    std::size_t i = 2;
    std::size_t done = 0, total = 0;
    for (; i < events.size() && events[i].contains("stage"); ++i) {
        ASSERT_EQ(events[i]["stage"], "prompt") << events[i];
        if (i > 2) {
            EXPECT_EQ(events[i]["total"], total) << events[i];
            EXPECT_GT(events[i]["done"].get<std::size_t>(), done) << events[i];
            EXPECT_LE(events[i]["done"].get<std::size_t>() - done, llama_runtime::kPromptChunkTokens) << "told often enough";
        }
        done = events[i]["done"];
        total = events[i]["total"];
    }
    EXPECT_EQ(done, total) << "the last one says the whole prompt is in";
    EXPECT_GT(total, 3000u) << "the passages are in the prompt";
    for (; i < events.size(); ++i) EXPECT_TRUE(events[i].contains("piece")) << "no stage after a piece: " << events[i];
}

TEST_F(AnswerStages, TheSourcesAreThePassagesPutIntoThePromptAndComeBeforeItIsRead) {
    install_model(scripted());
    // Through the command: after the search, before the prompt.
    text_of(generate(ask(kPhoneQuestion, 4)));
    const auto events = m_shell->events();
    std::vector<std::string> order;
    nlohmann::json sources;
    for (const auto& event : events) {
        if (event.name == "generation-sources") {
            order.push_back("sources");
            sources = nlohmann::json::parse(event.payload_json);
        } else if (event.name == "generation-progress") {
            const auto stage = nlohmann::json::parse(event.payload_json)["stage"].get<std::string>();
            if (order.empty() || order.back() != stage) order.push_back(stage);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"rewrite", "search", "sources", "prompt"}));
    // The passages above the relevance floor, at most three: for the broken
    // phone, the purchases document's first.
    ASSERT_FALSE(sources.empty());
    ASSERT_LE(sources.size(), 3u) << sources;
    EXPECT_EQ(sources[0]["document"], 1) << sources;
    for (const auto& source : sources) {
        const auto passage = source["passage"].get<std::size_t>();
        const auto expected = rag::passage_source(passage).value();
        EXPECT_EQ(source, (nlohmann::json{{"document", expected.document},
                                          {"title", expected.title},
                                          {"heading", expected.heading},
                                          {"passage", passage}}));
    }

    // With a retriever of our own: exactly its passages, in its order, and
    // their texts in the prompt.
    GenerationRequest request{{{"user", "Что?"}}, 2, std::nullopt, std::nullopt};
    GenerationOptions options;
    options.retrieve_passages = [](const std::vector<std::string>&) { return std::vector<std::size_t>{7, 2}; };
    GenerationTimings timings;
    options.timings = &timings;
    const std::size_t before = events_named("generation-sources").size();
    ASSERT_TRUE(generate_answer(chat_services(), request, options).has_value());
    const auto sent = events_named("generation-sources");
    ASSERT_EQ(sent.size(), before + 1);
    const auto chosen = nlohmann::json::parse(sent.back().payload_json);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0]["passage"], 7);
    EXPECT_EQ(chosen[1]["passage"], 2);
    const auto& index = rag::knowledge_index();
    const std::size_t with_both = token_count(build_prompt_segments(
        request.messages, std::nullopt, join_passages({index.passages[7].text, index.passages[2].text}), std::nullopt));
    EXPECT_EQ(timings.prompt_tokens, with_both) << "the prompt holds those two passages";

    // No passage found: an empty list.
    text_of(generate(ask(kQuestionWithoutTerms, 2)));
    EXPECT_EQ(events_named("generation-sources").back().payload_json, "[]");
}

TEST_F(AnswerStages, AStopAtAnyStageEndsTheRequestWithNoText) {
    // Wide enough that a long prompt takes a while; scripted to end its turn
    // at once, so that the rewrite of a short question is quick.
    testing::TinyModelOptions slow = scripted();
    slow.script = {{'\n', kTinyImEnd}};
    slow.n_embd = 128;
    slow.n_layer = 4;
    install_model(slow);
    // The long text is an earlier answer, so only the prompt is long; as the
    // question, it makes the rewrite long too. Each case has a text of its own,
    // so that none reuses what an earlier one evaluated.
    const auto long_prompt = [](const std::string& filler) {
        std::string text;
        while (text.size() < 20000) text += filler;
        return nlohmann::json{{"messages",
                               {{{"role", "user"}, {"content", "Ну?"}},
                                {{"role", "assistant"}, {"content", text}},
                                {{"role", "user"}, {"content", "И?"}}}},
                              {"maxTokens", 50}};
    };
    const std::string long_text = long_text_without_terms(20000);
    struct Case {
        const char* what;
        nlohmann::json request;
        std::function<bool(const nlohmann::json&)> stage;
        const char* command;
    };
    const Case cases[] = {
        {"Stop while the question is rewritten", ask(long_text, 50),
         [](const nlohmann::json& e) { return e["stage"] == "rewrite"; }, "cancel_generation"},
        {"Stop while the prompt is evaluated", long_prompt("да и не "),
         [](const nlohmann::json& e) { return e["stage"] == "prompt" && e["done"].get<int>() > 0; },
         "cancel_generation"},
        {"a reload while the prompt is evaluated", long_prompt("нет и да "),
         [](const nlohmann::json& e) { return e["stage"] == "prompt" && e["done"].get<int>() > 0; }, "reload_model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t events_before = m_shell->events().size();
        auto pending = generate_later(c.request);
        if (!wait_for_progress(c.stage, events_before)) {
            std::string seen;
            const auto events = m_shell->events();
            for (std::size_t i = events_before; i < events.size(); ++i) seen += events[i].name + " " + events[i].payload_json.substr(0, 80) + "\n";
            ADD_FAILURE() << "the stage never came; the answer: " << pending.get().payload << "\n" << seen;
            continue;
        }
        EXPECT_EQ(m_shell->invoke(c.command, nlohmann::json::object(), 60s).payload, "null");
        EXPECT_EQ(text_of(pending.get()), "");
        const auto events = m_shell->events();
        nlohmann::json last;
        for (std::size_t i = events_before; i < events.size(); ++i) {
            EXPECT_NE(events[i].name, "generation-token") << "no piece";
            if (events[i].name == "generation-progress") last = nlohmann::json::parse(events[i].payload_json);
        }
        EXPECT_NE(last["stage"], "search") << "the request ended where it was stopped";
        if (last["stage"] == "prompt") { EXPECT_LT(last["done"], last["total"]) << "the evaluation was cut short"; }
        ASSERT_TRUE(m_shell->wait_until_idle(60s));
    }
}

TEST_F(AnswerStages, AStopDispatchedBeforeTheRequestRunsIsKept) {
    install_model(endless());
    for (int round = 0; round < 3; ++round) {
        auto answer = dispatch("generate", ask(kQuestionWithoutTerms, 2000));
        auto stopped = dispatch("cancel_generation", nlohmann::json::object());
        EXPECT_EQ(stopped.get().payload, "null");
        ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(text_of(answer.get()), "") << "round " << round;
    }
    EXPECT_TRUE(pieces().empty());
    // The next request is not stopped by those.
    EXPECT_EQ(text_of(generate(ask(kQuestionWithoutTerms, 6))).size(), 6u);
}

TEST_F(AnswerStages, ALaterRequestReusesThePromptPrefixAndWritesTheSameText) {
    install_model(scripted());
    GenerationTimings first, again, other, fresh, other_topic;
    const auto phone = answer_directly(kPhoneQuestion, first);
    ASSERT_TRUE(phone.has_value()) << phone.error();
    EXPECT_EQ(*phone, "ok.");
    EXPECT_EQ(first.reused_prompt_tokens, 0u) << "nothing before the first request";

    // Asked again (an answer asked anew): all but the last token is reused.
    EXPECT_EQ(answer_directly(kPhoneQuestion, again).value(), *phone);
    EXPECT_EQ(again.prompt_tokens, first.prompt_tokens);
    EXPECT_EQ(again.reused_prompt_tokens, first.prompt_tokens - 1);

    // Another question in the same topic reuses the system turn up to its
    // passages, and answers as a fresh evaluation does.
    const std::size_t beginning = token_count(prompt_beginning_with_context(std::nullopt));
    const auto passport = answer_directly(kPassportQuestion, other);
    ASSERT_TRUE(passport.has_value());
    EXPECT_GE(other.reused_prompt_tokens, beginning - 1);
    EXPECT_LT(other.reused_prompt_tokens, other.prompt_tokens - 1);
    ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
    EXPECT_EQ(answer_directly(kPassportQuestion, fresh).value(), *passport);
    EXPECT_EQ(fresh.reused_prompt_tokens, 0u);

    // Another topic shares only the opening marker and the first words of
    // its system prompt.
    ASSERT_TRUE(answer_directly(kPassportQuestion, other_topic, "tax").has_value());
    EXPECT_LT(other_topic.reused_prompt_tokens, 100u);
}

TEST_F(AnswerStages, OnceReadyTheSharedBeginningsAreEvaluatedAhead) {
    install_model(scripted());
    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    ASSERT_TRUE(m_shell->wait_until_idle(60s));

    std::vector<llama_token> answer_held, rewrite_held, answer_beginning, rewrite_beginning;
    (void)llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) {
        answer_held = held.contexts.answer.tokens();
        rewrite_held = held.contexts.rewrite.tokens();
        answer_beginning = llama_runtime::tokenize_prompt(held.model.get(), prompt_beginning_with_context(std::nullopt)).value();
        rewrite_beginning = tokenize_prompt(held.model.get(), rewrite_prompt_beginning()).value();
    });
    EXPECT_EQ(answer_held, answer_beginning);
    EXPECT_EQ(rewrite_held, rewrite_beginning);

    GenerationTimings first;
    EXPECT_EQ(answer_directly(kPhoneQuestion, first).value(), "ok.");
    EXPECT_GE(first.reused_prompt_tokens, answer_beginning.size() - 1) << "the first question skips the beginning";
}

}  // namespace
}  // namespace quillon::chat
