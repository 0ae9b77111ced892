/*
 * Draws a fixed pool of F16 values once from the seed, then serves requests of any length by
 * copying from it in a circle, with a cursor that carries over between calls.
 */
#include "support/random_weights.h"

#include <algorithm>

namespace quillon::testing {

namespace {
constexpr std::size_t kPoolSize = (std::size_t{1} << 20) + 7;
}  // namespace

F16WeightPool::F16WeightPool(std::uint32_t seed) : m_pool(kPoolSize) {
    std::vector<float> values(kPoolSize);
    SplitMix64 random(stream_seed(seed));
    for (float& value : values) value = random.uniform(kWeightAmplitude);
    ggml_fp32_to_fp16_row(values.data(), m_pool.data(), static_cast<std::int64_t>(kPoolSize));
}

void F16WeightPool::fill(ggml_fp16_t* dst, std::size_t n_elements) {
    while (n_elements > 0) {
        // Stops at the pool's end: with 5 values left, a request for 8 copies 5, wraps to 0 and
        // copies 3.
        const std::size_t count = std::min(n_elements, m_pool.size() - m_cursor);
        std::copy_n(m_pool.data() + m_cursor, count, dst);
        dst += count;
        n_elements -= count;
        m_cursor = (m_cursor + count) % m_pool.size();
    }
}

}  // namespace quillon::testing
