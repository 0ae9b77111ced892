#include "chat/generation.h"

#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "chat/generation_fixture.h"
#include "common/plural.h"
#include "chat/prompt.h"
#include "chat/sampler_chain.h"
#include "llama_runtime/model_ops.h"
#include "llama_runtime/model_slot.h"
#include "rag/knowledge_index.h"
#include "rag/retrieval.h"
#include "support/model_app.h"
#include "support/test_model.h"

namespace quillon::chat {
namespace {

// The tokens of the prompt of one question without passages, in the model
// loaded now.
std::size_t prompt_tokens(const std::string& question) {
    std::size_t count = 0;
    (void)llama_runtime::chat_model_slot().with_locked([&](llama_model_ptr& model) {
        const auto prompt = build_prompt({{"user", question}}, std::nullopt, std::nullopt, std::nullopt);
        count = llama_runtime::tokenize_text(model.get(), prompt).value().size();
    });
    return count;
}

TEST_F(Generation, StreamsPiecesWhoseConcatenationIsTheAnswerWithinTheBudget) {
    install_model();
    struct Case {
        std::uint32_t max_tokens;
        std::optional<std::uint32_t> seed;
    };
    for (const Case& c : {Case{0, std::nullopt}, Case{1, std::nullopt}, Case{1, 5u}, Case{48, std::nullopt},
                          Case{48, 9u}}) {
        const std::size_t before = pieces().size();
        const std::string answer = text_of(generate(ask(kQuestionWithoutTerms, c.max_tokens, c.seed)));
        const auto sent = pieces();
        EXPECT_EQ(joined(sent, before), answer) << c.max_tokens;
        EXPECT_LE(sent.size() - before, c.max_tokens) << c.max_tokens;
        for (std::size_t i = before; i < sent.size(); ++i) EXPECT_FALSE(sent[i].empty()) << "piece " << i;
        if (c.max_tokens == 0) { EXPECT_EQ(answer, ""); }
        if (c.max_tokens == 48) { EXPECT_FALSE(answer.empty()) << "a random model writes something"; }
    }
}

TEST_F(Generation, GreedyRunsRepeatExactlyAndSeededRunsRepeatPerSeed) {
    install_model();
    const auto run = [&](std::optional<std::uint32_t> seed) {
        return text_of(generate(ask(kQuestionWithoutTerms, 40, seed)));
    };
    const std::string greedy = run(std::nullopt);
    EXPECT_EQ(run(std::nullopt), greedy);
    const std::string seven = run(7u);
    EXPECT_EQ(run(7u), seven);
    EXPECT_NE(run(8u), seven);
    EXPECT_NE(seven, greedy);
}

TEST_F(Generation, ACharacterSplitAcrossTokensArrivesWhole) {
    testing::TinyModelOptions options;
    // "Ж" is two byte tokens, then "!".
    options.script = {{'\n', 0xD0}, {0xD0, 0x96}, {0x96, '!'}, {'!', kTinyImEnd}};
    install_model(options);
    EXPECT_EQ(text_of(generate(ask(kQuestionWithoutTerms, 10))), "\xD0\x96!");
    EXPECT_EQ(pieces(), (std::vector<std::string>{"\xD0\x96", "!"}));
}

TEST_F(Generation, TheChainHasItsSamplersInOrderAndDryIsActive) {
    auto model = testing::load_tiny_model(data("chain.gguf"));
    const auto names = [](const llama_sampler_ptr& chain) {
        std::vector<std::string> found;
        for (int i = 0; i < llama_sampler_chain_n(chain.get()); ++i)
            found.emplace_back(llama_sampler_name(llama_sampler_chain_get(chain.get(), i)));
        return found;
    };
    // A disabled DRY sampler calls itself "?dry".
    EXPECT_EQ(names(new_sampler_chain(model.get(), std::nullopt)),
              (std::vector<std::string>{"penalties", "dry", "greedy"}));
    EXPECT_EQ(names(new_sampler_chain(model.get(), 42u)),
              (std::vector<std::string>{"penalties", "dry", "top-k", "top-p", "temp", "dist"}));

    // The scripted model's favourite keeps a clear lead under the repetition
    // penalty alone; only DRY, which grows with the length of the repeated
    // run, pushes it off the "abab" loop.
    install_model(endless());
    const std::string answer = text_of(generate(ask(kQuestionWithoutTerms, 40)));
    ASSERT_EQ(answer.size(), 40u) << answer;
    EXPECT_TRUE(answer.starts_with("abab")) << answer;
    std::string loop;
    for (int i = 0; i < 20; ++i) loop += "ab";
    EXPECT_NE(answer, loop) << "DRY never stepped in";
}

TEST_F(Generation, CancelStopsTheStreamAndTheAnswerIsTheTextSoFar) {
    install_model(endless());
    // A cancel before the request does not stop it: the request clears it.
    EXPECT_EQ(invoke("cancel_generation").payload, "null");
    auto pending = generate_later(ask(kQuestionWithoutTerms, kFarBeyondTheTest));
    ASSERT_TRUE(wait_for_pieces(20));
    const auto cancelled = m_shell->invoke("cancel_generation");
    EXPECT_EQ(cancelled.payload, "null");
    const std::string answer = text_of(pending.get());
    const auto sent = pieces();
    EXPECT_EQ(joined(sent), answer);
    EXPECT_GE(sent.size(), 20u);
    EXPECT_LT(sent.size(), kFarBeyondTheTest);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pieces().size(), sent.size()) << "no piece after the answer";
}

TEST_F(Generation, ASecondRequestWaitsAndItsPiecesFollowTheFirstOnes) {
    install_model(endless());
    const std::string first_alone = text_of(generate(ask("Раз?", 400)));
    const std::size_t first_pieces = pieces().size();
    const std::string second_alone = text_of(generate(ask("Два?", 30)));
    const std::size_t before = pieces().size();

    auto first = generate_later(ask("Раз?", 400));
    ASSERT_TRUE(wait_for_pieces(before + 1));
    auto second = generate_later(ask("Два?", 30));
    EXPECT_EQ(text_of(first.get()), first_alone);
    EXPECT_EQ(text_of(second.get()), second_alone);
    const auto sent = pieces();
    EXPECT_EQ(joined(sent, before, before + first_pieces), first_alone);
    EXPECT_EQ(joined(sent, before + first_pieces), second_alone);
}

TEST_F(Generation, ReloadOrUpdateDuringAGenerationEndsItAtItsNextToken) {
    install_model(endless());
    const auto interrupt_with = [&](const char* command) {
        SCOPED_TRACE(command);
        const std::size_t before = pieces().size();
        auto pending = generate_later(ask(kQuestionWithoutTerms, kFarBeyondTheTest));
        ASSERT_TRUE(wait_for_pieces(before + 20));
        const auto answered = m_shell->invoke(command, nlohmann::json::object(), 60s);
        EXPECT_EQ(answered.payload, "null");
        const std::string answer = text_of(pending.get());
        EXPECT_EQ(joined(pieces(), before), answer);
        EXPECT_LT(pieces().size() - before, kFarBeyondTheTest);
    };
    // reload_model starts a new load, which finds the model again.
    interrupt_with("reload_model");
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states().back(), "ready");
    // update_model removes the model file for the next load to fetch.
    interrupt_with("update_model");
    EXPECT_FALSE(std::filesystem::exists(data("models/model-s.gguf")));
}

TEST_F(Generation, FailsWithItsTextsAndSendsNothing) {
    install_model();
    const auto expect_error = [&](const runtime::CommandAnswer& answer, const std::string& text, const char* what) {
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Error) << what;
        EXPECT_EQ(answer.payload, text) << what;
    };

    // Beyond the model's training length (32768 for the generated model) by
    // the conversation alone: even the shortest answer does not fit.
    const std::string long_question(40000, 'x');
    const auto too_large = generate(ask(long_question, 100));
    expect_error(too_large,
                 "Запрос не помещается в контекст модели: " + std::to_string(prompt_tokens(long_question)) +
                     " токенов беседы + 100 токенов ответа + 64 больше её контекста в 32768 токенов",
                 "a question longer than the context");
    EXPECT_TRUE(too_large.payload.starts_with(kRequestDoesNotFit)) << "the interface recognises it by this beginning";

    const std::vector<storage::ChatMessage> with_nul = {{"user", std::string("a\0b", 3)}};
    const auto position = build_prompt(with_nul, std::nullopt, std::nullopt, std::nullopt).find('\0');
    expect_error(generate({{"messages", {{{"role", "user"}, {"content", std::string("a\0b", 3)}}}}, {"maxTokens", 5}}),
                 "nul byte found in provided data at position: " + std::to_string(position), "a NUL byte");

    // Freed between making sure of the model and taking its lock.
    ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
    auto unloaded = generate_with_loaded_model(services(), GenerationRequest{{{"user", "вопрос"}}, 5});
    ASSERT_FALSE(unloaded.has_value());
    EXPECT_EQ(unloaded.error(), kModelUnloadedDuringGeneration);

    EXPECT_TRUE(pieces().empty());
}

// A request is made to fit the model it runs on: a model trained on a short
// context gets fewer passages and a shorter answer, and the page is told
// what was cut; only what cannot fit even then is refused.
TEST_F(Generation, ARequestIsMadeToFitASmallContextAndRefusedOnlyWhenNothingFits) {
    install_model();
    text_of(generate(ask(kQuestionWithoutTerms, 1)));  // loads the model
    // The generated vocabulary spells text byte by byte: some 2,000 tokens a
    // passage. P is the prompt of a question without passages.
    const std::size_t p = prompt_tokens(kQuestionWithoutTerms);
    const std::string question = "Как вернуть деньги за сломанный телефон?";
    const std::size_t q = prompt_tokens(question);
    const auto shortened = [&] {
        std::vector<nlohmann::json> found;
        for (const auto& event : events_named("generation-shortened")) found.push_back(nlohmann::json::parse(event.payload_json));
        return found;
    };
    const auto sources = [&] {
        const auto events = events_named("generation-sources");
        return events.empty() ? nlohmann::json() : nlohmann::json::parse(events.back().payload_json);
    };
    const auto with_context = [&](std::uint32_t n_ctx_train) {
        ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
        testing::TinyModelOptions options;
        options.n_ctx_train = n_ctx_train;
        // The answer ends at once: only the fitting is under test, and the
        // prompt alone is slow enough to evaluate on a busy machine.
        options.script = {{'\n', kTinyImEnd}};
        install_model(options);
    };

    // Room for the question and a short answer only: the answer is cut
    // first, then the passages from the last, and the sources name only
    // those that went in (none here: with this vocabulary a passage is some
    // 2,000 tokens, too slow to evaluate in a test).
    with_context(static_cast<std::uint32_t>(q + 64 + kShortAnswerTokens + 10));
    const auto fitted = generate(ask(question, 1024));
    EXPECT_EQ(fitted.kind, runtime::CommandAnswer::Kind::Success) << fitted.payload;
    auto cut = shortened();
    ASSERT_EQ(cut.size(), 1u);
    // As many as rose above the relevance floor: the question has some.
    EXPECT_GE(cut[0]["found"].get<int>(), 1) << cut[0];
    EXPECT_EQ(cut[0]["passages"], 0) << cut[0];
    EXPECT_EQ(cut[0]["maxTokens"], kShortAnswerTokens);
    EXPECT_EQ(cut[0]["requestedMaxTokens"], 1024);
    EXPECT_EQ(sources(), nlohmann::json::array());

    // No room for a passage nor the short answer: a shorter answer still.
    with_context(static_cast<std::uint32_t>(p + 64 + 200));
    const auto shortest = generate(ask(kQuestionWithoutTerms, 1024));
    EXPECT_EQ(shortest.kind, runtime::CommandAnswer::Kind::Success) << shortest.payload;
    cut = shortened();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1], nlohmann::json({{"passages", 0}, {"found", 0}, {"maxTokens", 200}, {"requestedMaxTokens", 1024}}));

    // A request that fits as asked says nothing.
    EXPECT_EQ(generate(ask(kQuestionWithoutTerms, 100)).kind, runtime::CommandAnswer::Kind::Success);
    EXPECT_EQ(shortened().size(), 2u);

    // Not even the shortest answer fits: refused, the counts with their nouns.
    const std::uint32_t tight = static_cast<std::uint32_t>(p + 64 + kMinimumAnswerTokens - 1);
    with_context(tight);
    const auto refused = generate(ask(kQuestionWithoutTerms, 1024));
    EXPECT_EQ(refused.kind, runtime::CommandAnswer::Kind::Error);
    EXPECT_EQ(refused.payload, "Запрос не помещается в контекст модели: " +
                                   count_of(p, "токен", "токена", "токенов") + " беседы + 128 токенов ответа + 64 "
                                   "больше её контекста в " + count_of(tight, "токен", "токена", "токенов"));
}

TEST_F(Generation, AfterTheFirstLoadTheEmbeddingModelLoadsAndAnswersSearchTheCorpusByMeaning) {
    install_model();
    testing::write_file(data("models/embed.gguf"), tiny_model_bytes(5));
    ASSERT_FALSE(rag::embedding_engine().embedding_model_loaded());

    // The first answer starts the embedding task once the chat model is in.
    text_of(generate(ask("Как вернуть деньги за сломанный телефон?", 4)));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!rag::embedding_engine().embedding_model_loaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(rag::embedding_engine().embedding_model_loaded());

    // From then on, retrieval embeds every passage of the built-in corpus
    // (the first answer may already have) and keeps the vectors in the cache
    // file beside the model.
    text_of(generate(ask("Как вернуть деньги за сломанный телефон?", 4)));
    const auto& index = rag::knowledge_index();
    const std::string cache = testing::read_file(data("models/embed-vectors.cache"));
    const rag::VectorCacheExpectation expected{64, static_cast<std::uint32_t>(index.passages.size()),
                                               rag::corpus_fingerprint(index),
                                               std::filesystem::file_size(data("models/embed.gguf"))};
    EXPECT_TRUE(rag::decode_vector_cache(std::vector<std::uint8_t>(cache.begin(), cache.end()), expected).has_value());
    ASSERT_NE(rag::passage_vectors().current(), nullptr);
    EXPECT_EQ(rag::passage_vectors().current()->size(), index.passages.size());
}

}  // namespace
}  // namespace quillon::chat
