/*
 * Checks a llama context that is kept from one request to the next, so that only the part of a
 * prompt it does not already hold is computed. An evaluation finds the common prefix with the held
 * tokens, drops what follows it and computes the rest in chunks, asking a stop check and reporting
 * progress on the way. The tests read the outcome from the held tokens, the reused count and the
 * greedy next token, which must be the same with reuse as from a fresh context. Sampling needs an
 * evaluation before it, since it reads the logits that one left.
 */
#include "llama_runtime/kept_context.h"

#include <gtest/gtest.h>

#include "llama_runtime/model_ops.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace quillon::llama_runtime {
namespace {

class KeptContextTest : public ::testing::Test {
protected:
    void SetUp() override { m_model = testing::load_tiny_model(m_dir.path() / "model.gguf"); }

    // count byte tokens spelling 'a', 'b', 'c'… from first on.
    static std::vector<llama_token> prompt(std::size_t count, llama_token first = 'a') {
        std::vector<llama_token> tokens;
        // The letters repeat after 26, and a prompt depends on nothing but its length and first
        // letter: prompt(300) is the beginning of prompt(700), which the prefix tests rely on.
        for (std::size_t i = 0; i < count; ++i) tokens.push_back(static_cast<llama_token>(first + i % 26));
        return tokens;
    }

    // The greedy token after what kept holds.
    static llama_token next_token(const KeptContext& kept) {
        // Greedy sampling takes the highest logit without chance, so the tokens of two contexts
        // can be compared directly.
        llama_sampler_ptr greedy(llama_sampler_init_greedy());
        return llama_sampler_sample(greedy.get(), kept.get(), kept.logits_index());
    }

    // Declared before the model, so destroyed after it: the directory outlives the model loaded
    // from it.
    testing::TempDir m_dir;
    llama_model_ptr m_model;
};

TEST_F(KeptContextTest, ReusesTheLongestCommonPrefixAndGivesTheSameNextToken) {
    KeptContext kept;
    const auto first = prompt(700);
    std::vector<std::size_t> progress;
    auto evaluated = kept.evaluate(m_model.get(), first, 2048, 2048, {{}, [&](std::size_t done, std::size_t total) {
                                                                           EXPECT_EQ(total, first.size());
                                                                           progress.push_back(done);
                                                                       }});
    ASSERT_TRUE(evaluated.has_value()) << evaluated.error();
    EXPECT_EQ(*evaluated, Evaluation::complete);
    EXPECT_EQ(kept.reused_tokens(), 0u);
    // A chunk holds up to 256 tokens, so 700 are taken as 256, 256 and 188.
    EXPECT_EQ(progress, (std::vector<std::size_t>{0, 256, 512, 700})) << "told at the start and after every chunk";
    EXPECT_EQ(kept.tokens(), first);

    // The same prompt again: everything but the last token, whose logits the
    // sampler needs, is reused.
    const llama_token after_first = next_token(kept);
    ASSERT_TRUE(kept.evaluate(m_model.get(), first, 2048, 2048).has_value());
    EXPECT_EQ(kept.reused_tokens(), first.size() - 1);
    EXPECT_EQ(next_token(kept), after_first);

    // A prompt that differs from position 300 on keeps those 300.
    auto second = prompt(300);
    // At position 300 the first prompt has 'o' (300 % 26 is 14) and this tail has 'A', so the
    // common prefix ends exactly there.
    const auto tail = prompt(200, 'A');
    second.insert(second.end(), tail.begin(), tail.end());
    ASSERT_TRUE(kept.evaluate(m_model.get(), second, 2048, 2048).has_value());
    EXPECT_EQ(kept.reused_tokens(), 300u);
    EXPECT_EQ(kept.tokens(), second);
    const llama_token after_second = next_token(kept);

    // This context never saw the first prompt. If the reused one still held some of that prompt's
    // tokens from position 300 on, the two could choose different next tokens.
    KeptContext fresh;
    ASSERT_TRUE(fresh.evaluate(m_model.get(), second, 2048, 2048).has_value());
    EXPECT_EQ(fresh.reused_tokens(), 0u);
    EXPECT_EQ(next_token(fresh), after_second) << "reused and fresh evaluation agree";

    // Tokens appended after the prompt are held too.
    ASSERT_TRUE(fresh.append(after_second).has_value());
    EXPECT_EQ(fresh.tokens().size(), second.size() + 1);
    EXPECT_EQ(fresh.tokens().back(), after_second);
}

TEST_F(KeptContextTest, AContextTooSmallForTheRequestIsReplacedAndTakesThePrefixAlong) {
    KeptContext kept;
    const auto tokens = prompt(400);
    ASSERT_TRUE(kept.evaluate(m_model.get(), tokens, 2048, 2048).has_value());
    EXPECT_EQ(llama_n_ctx(kept.get()), 2048u);
    const llama_token before = next_token(kept);
    // The request needs 3000 tokens and the held context has 2048. The last argument is the size
    // for a replacement, here 4096.
    ASSERT_TRUE(kept.evaluate(m_model.get(), tokens, 3000, fresh_context_size(3000, 32768)).has_value());
    EXPECT_EQ(kept.reused_tokens(), tokens.size() - 1);
    EXPECT_EQ(llama_n_ctx(kept.get()), 4096u);
    EXPECT_EQ(next_token(kept), before);
    // A smaller request keeps the larger context and its tokens.
    ASSERT_TRUE(kept.evaluate(m_model.get(), tokens, 2048, 2048).has_value());
    EXPECT_EQ(kept.reused_tokens(), tokens.size() - 1);
    EXPECT_EQ(llama_n_ctx(kept.get()), 4096u);
}

TEST_F(KeptContextTest, AStopEndsTheEvaluationAndWhatWasEvaluatedStays) {
    const auto tokens = prompt(1000);
    // Between chunks: the check before the third chunk says stop. Inside a
    // chunk: llama.cpp's abort callback asks again while it computes.
    KeptContext kept;
    int checks = 0;
    // Progress sets the flag once 512 tokens are done, and the next check reads it.
    bool stopping = false;
    auto evaluated = kept.evaluate(m_model.get(), tokens, 2048, 2048,
                                   {[&] {
                                        ++checks;
                                        return stopping;
                                    },
                                    [&](std::size_t done, std::size_t) { stopping = done >= 512; }});
    ASSERT_TRUE(evaluated.has_value());
    // A stop is a value, not an error, so the caller can tell it from a failed evaluation.
    EXPECT_EQ(*evaluated, Evaluation::stopped);
    EXPECT_EQ(kept.tokens().size(), 512u) << "two whole chunks";
    EXPECT_GT(checks, 2) << "llama.cpp asked while computing";

    // Stopped while the second chunk computes: the chunk is dropped.
    KeptContext inside;
    int calls = 0;
    // tokens() already includes a chunk while it computes. Up to 256 the check does not count its
    // calls; in the second chunk the first call lets the work begin and the second one stops it.
    evaluated = inside.evaluate(m_model.get(), tokens, 2048, 2048,
                                {[&] { return inside.tokens().size() > 256 && ++calls > 1; }, {}});
    ASSERT_TRUE(evaluated.has_value());
    EXPECT_EQ(*evaluated, Evaluation::stopped);
    EXPECT_EQ(inside.tokens().size(), 256u);
    // Positions start at 0, so 256 tokens end at 255. The memory of llama.cpp must shrink together
    // with the token list, or the next evaluation would build on entries of the dropped chunk.
    EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(inside.get()), 0), 255);

    // The next evaluation goes on from there.
    evaluated = inside.evaluate(m_model.get(), tokens, 2048, 2048);
    ASSERT_TRUE(evaluated.has_value());
    EXPECT_EQ(*evaluated, Evaluation::complete);
    // All 256 can be reused, as the last token of the prompt is among the 744 still to compute.
    EXPECT_EQ(inside.reused_tokens(), 256u);
    KeptContext fresh;
    ASSERT_TRUE(fresh.evaluate(m_model.get(), tokens, 2048, 2048).has_value());
    EXPECT_EQ(next_token(inside), next_token(fresh));
}

TEST(FreshContextSize, RoundsUpToTheNextStepWithinTheTrainingLength) {
    struct Case {
        std::uint32_t needed, training, expected;
    };
    // 100 is raised to the smallest size, 2048. 3000 would be rounded to 4096 but is held to the
    // training length of 3500. 5000 is more than the model was trained for, and the need wins.
    for (const Case& c : {Case{100, 32768, 2048}, Case{2048, 32768, 2048}, Case{2049, 32768, 4096},
                          Case{3000, 3500, 3500}, Case{5000, 4096, 5000}}) {
        EXPECT_EQ(fresh_context_size(c.needed, c.training), c.expected) << c.needed << " of " << c.training;
    }
}

}  // namespace
}  // namespace quillon::llama_runtime
