// The answer's sampler, which runs the chain on the few tokens that can come
// out of it, against the same chain run over the whole vocabulary: the real
// Qwen2 vocabulary (151,936 tokens), carried by a tiny generated model.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <llama-cpp.h>

#include "chat/sampler_chain.h"
#include "support/llama_backend.h"
#include "support/qwen2_model.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace quillon::chat {
namespace {

// The chain as llama_sampler_sample runs it: every token of the vocabulary
// in id order, then the choice accepted.
llama_token sample_whole_vocabulary(llama_sampler* chain, const std::vector<float>& logits) {
    std::vector<llama_token_data> all;
    all.reserve(logits.size());
    for (llama_token id = 0; id < static_cast<llama_token>(logits.size()); ++id) all.push_back({id, logits[id], 0.0f});
    llama_token_data_array array{all.data(), all.size(), -1, false};
    llama_sampler_apply(chain, &array);
    const llama_token token = array.data[array.selected].id;
    llama_sampler_accept(chain, token);
    return token;
}

TEST(AnswerSampler, ChoosesWhatTheChainChoosesOverTheWholeVocabulary) {
    testing::ensure_llama_backend();
    testing::TempDir dir;
    const auto path = dir.path() / "qwen2-tiny.gguf";
    ASSERT_TRUE(testing::write_qwen2_chat_model(path, testing::Qwen2Shape::tiny).has_value());
    const llama_model_ptr model = testing::load_model_quietly(path);
    ASSERT_NE(model, nullptr);
    const int vocabulary = llama_vocab_n_tokens(llama_model_get_vocab(model.get()));
    ASSERT_GT(vocabulary, 100000);

    for (const std::optional<std::uint32_t> seed : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{7}}) {
        SCOPED_TRACE(seed ? "seeded" : "greedy");
        const llama_sampler_ptr reference = new_sampler_chain(model.get(), seed);
        AnswerSampler sampler(model.get(), seed);
        std::mt19937 random(1);
        std::normal_distribution<float> background(0.0f, 2.0f);
        std::uniform_real_distribution<float> jitter(-0.5f, 0.5f);
        std::vector<float> logits(static_cast<std::size_t>(vocabulary));
        std::size_t beyond_the_first_forty = 0;
        for (int step = 0; step < 300; ++step) {
            // A few dozen favourites well ahead of a crowd just behind them,
            // so that once the favourites are penalised for having been
            // chosen, tokens past the first forty of the raw logits win.
            for (float& logit : logits) logit = background(random);
            for (int i = 0; i < 60; ++i) logits[1000 + i * 7] = 10.0f + jitter(random);
            for (int i = 0; i < 400; ++i) logits[50000 + i * 11] = 9.0f + jitter(random);

            const llama_token expected = sample_whole_vocabulary(reference.get(), logits);
            const llama_token chosen = sampler.sample(logits.data());
            ASSERT_EQ(chosen, expected) << "step " << step;
            // The answer's loop records each token twice.
            llama_sampler_accept(reference.get(), expected);
            sampler.accept(chosen);

            std::vector<float> sorted = logits;
            std::nth_element(sorted.begin(), sorted.begin() + 39, sorted.end(), std::greater<>());
            if (logits[static_cast<std::size_t>(chosen)] < sorted[39]) ++beyond_the_first_forty;
        }
        // The case the candidates' margin is there for did occur.
        EXPECT_GT(beyond_the_first_forty, 10u);
    }
}

}  // namespace
}  // namespace quillon::chat
