#pragma once

// The sampler chain of a generation: repetition penalties and DRY first,
// then either greedy choice or, with a seed, top-k, top-p, temperature and a
// random choice seeded with it.

#include <cstdint>
#include <optional>

#include <llama-cpp.h>

namespace quillon::chat {

// The chain for model; the caller owns it. Never empty.
llama_sampler_ptr new_sampler_chain(const llama_model* model, std::optional<std::uint32_t> seed);

}  // namespace quillon::chat
