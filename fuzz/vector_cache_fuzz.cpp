// The passage vector cache file, against a fixed expectation and against
// the one its own header states (so that the fuzzer reaches accepted files):
// an accepted file's length matches its header, and encoding its vectors
// again gives the same bytes.

#include <cstring>

#include "fuzz/fuzz_check.h"
#include "rag/vector_cache.h"

using namespace quillon::rag;

namespace {

std::uint64_t little_endian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

namespace {

void check(const std::uint8_t* data, std::size_t size, const VectorCacheExpectation& expected) {
    const auto vectors = decode_vector_cache({data, size}, expected);
    if (!vectors) return;

    FUZZ_CHECK(size >= kVectorCacheHeaderBytes);
    FUZZ_CHECK(std::memcmp(data, "FDEC", 4) == 0);
    FUZZ_CHECK(little_endian(data + 4, 4) == kVectorCacheVersion);
    const std::uint64_t dimension = little_endian(data + 8, 4);
    const std::uint64_t count = little_endian(data + 12, 4);
    FUZZ_CHECK(dimension == expected.dimension && count == expected.count);
    FUZZ_CHECK(little_endian(data + 16, 8) == expected.fingerprint && little_endian(data + 24, 8) == expected.model_file_size);
    FUZZ_CHECK(size == kVectorCacheHeaderBytes + count * dimension * 4);
    FUZZ_CHECK(vectors->size() == count);
    for (const auto& vector : *vectors) FUZZ_CHECK(vector.size() == dimension);
    if (count > 0) {
        const auto encoded = encode_vector_cache(*vectors, expected.fingerprint, expected.model_file_size);
        FUZZ_CHECK(encoded.size() == size && std::memcmp(encoded.data(), data, size) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // What the program expects for a corpus of three passages and a model of
    // 4-wide vectors, and what the file's own header says it holds.
    check(data, size, {4, 3, 0x1234, 5678});
    if (size >= kVectorCacheHeaderBytes) {
        check(data, size,
              {static_cast<std::uint32_t>(little_endian(data + 8, 4)), static_cast<std::uint32_t>(little_endian(data + 12, 4)),
               little_endian(data + 16, 8), little_endian(data + 24, 8)});
    }
    return 0;
}
