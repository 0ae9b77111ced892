#pragma once

// The random numbers of the generated models: a fully defined generator, so
// that a seed gives the same weights with every standard library, and a pool
// of F16 values that large matrices are copied from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ggml.h"

namespace quillon::testing {

// SplitMix64: tiny, fast and fully defined (std::uniform_*_distribution is
// implementation-defined).
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [-amplitude, amplitude).
    float uniform(float amplitude) {
        const float unit = static_cast<float>(next() >> 40) / static_cast<float>(1u << 24);
        return (2.0f * unit - 1.0f) * amplitude;
    }

private:
    std::uint64_t m_state;
};

// Small weights keep the activations of a random network far from overflow, so
// every logit stays finite while greedy decoding still has a clear argmax.
inline constexpr float kWeightAmplitude = 0.1f;

// The seed spread over all 64 bits, so that seeds 1 and 2 start far apart.
inline std::uint64_t stream_seed(std::uint32_t seed) { return 0xA0761D6478BD642Full * (std::uint64_t{seed} + 1); }

// Random F16 weights for models of billions of parameters: drawing each value
// would take minutes, copying from a pool is as fast as the disk. The pool's
// length is odd, so consecutive rows of a matrix start at different places in
// it and no two rows are equal. Each fill continues where the last one ended,
// so the same sequence of fills gives the same values.
class F16WeightPool {
public:
    explicit F16WeightPool(std::uint32_t seed);

    void fill(ggml_fp16_t* dst, std::size_t n_elements);

private:
    std::vector<ggml_fp16_t> m_pool;
    std::size_t m_cursor = 0;
};

}  // namespace quillon::testing
