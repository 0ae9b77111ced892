#pragma once

// The sampler chain of a generation: repetition penalties and DRY first,
// then either greedy choice or, with a seed, top-k, top-p, temperature and a
// random choice seeded with it.

#include <cstdint>
#include <optional>
#include <vector>

#include <llama-cpp.h>

namespace quillon::chat {

// How many tokens the seeded chain's top-k keeps.
inline constexpr std::int32_t kTopK = 40;

// The chain for model; the caller owns it. Never empty.
llama_sampler_ptr new_sampler_chain(const llama_model* model, std::optional<std::uint32_t> seed);

// The chain of new_sampler_chain, run on the few tokens that can come out of
// it rather than on the whole vocabulary (150 000 tokens for Qwen): the
// penalties and DRY only lower the logits of tokens already accepted, so a
// token that at least kTopK + (accepted tokens) others beat before them
// cannot be among the top kTopK after them, and neither the penalties, DRY,
// top-k, top-p, temperature, the random choice nor greedy choice look at
// any token but the candidates they are given. The choice is the chain's
// over the whole vocabulary (up to the order of tokens of exactly equal
// logits), at a small part of its cost per token.
class AnswerSampler {
public:
    AnswerSampler(const llama_model* model, std::optional<std::uint32_t> seed);

    // The chain's choice for logits (one per token of the vocabulary), which
    // it then accepts, as llama_sampler_sample does.
    llama_token sample(const float* logits);
    // Records token in the chain's histories (and in the accepted set).
    void accept(llama_token token);

private:
    llama_sampler_ptr chain_;
    std::int32_t vocabulary_size_ = 0;
    std::vector<bool> accepted_;
    std::size_t distinct_accepted_ = 0;
    // Reused from token to token: the best logits found so far, as a
    // min-heap, and the candidates given to the chain.
    std::vector<float> best_;
    std::vector<llama_token_data> candidates_;
};

}  // namespace quillon::chat
