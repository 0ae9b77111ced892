#pragma once

// The keystream behind the built-in texts, shared by the build-time tool that
// scrambles them and by the program that makes them readable again. Pure
// functions of their arguments: no state, no allocation.
//
// The seed is the 32-bit FNV-1a hash of a 45-byte key record after each of
// its words is XORed with its own mask: five little-endian 64-bit words, one
// 32-bit word and one byte. The keystream is a 32-bit xorshift started from
// that seed; each text byte is XORed with the low byte of the state after one
// more step, so scrambling and unscrambling are the same operation.

#include <cstddef>
#include <cstdint>

namespace quillon::builtin_texts {

inline constexpr std::size_t kKeyRecordSize = 45;

struct KeyMasks {
    std::uint64_t words[5];
    std::uint32_t word32;
    std::uint8_t byte;
    std::uint32_t fallback_seed;  // used when the hash happens to be zero
};

constexpr std::uint32_t fnv1a32(const unsigned char* bytes, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

// The key record with its masks removed, written to unmasked.
constexpr void unmask_key_record(const unsigned char* record, const KeyMasks& masks,
                                 unsigned char (&unmasked)[kKeyRecordSize]) {
    for (std::size_t word = 0; word < 5; ++word) {
        for (std::size_t byte = 0; byte < 8; ++byte) {
            const auto mask_byte = static_cast<unsigned char>(masks.words[word] >> (8 * byte));
            unmasked[8 * word + byte] = static_cast<unsigned char>(record[8 * word + byte] ^ mask_byte);
        }
    }
    for (std::size_t byte = 0; byte < 4; ++byte) {
        const auto mask_byte = static_cast<unsigned char>(masks.word32 >> (8 * byte));
        unmasked[40 + byte] = static_cast<unsigned char>(record[40 + byte] ^ mask_byte);
    }
    unmasked[44] = static_cast<unsigned char>(record[44] ^ masks.byte);
}

constexpr std::uint32_t keystream_seed(const unsigned char* record, const KeyMasks& masks) {
    unsigned char unmasked[kKeyRecordSize] = {};
    unmask_key_record(record, masks, unmasked);
    const std::uint32_t seed = fnv1a32(unmasked, kKeyRecordSize);
    return seed != 0 ? seed : masks.fallback_seed;
}

// XORs bytes in place with the keystream of seed, started afresh.
constexpr void apply_keystream(std::uint32_t seed, unsigned char* bytes, std::size_t size) {
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<unsigned char>(bytes[i] ^ (state & 0xFFu));
    }
}

// Where the key record starts inside the key vault, a block of filler bytes
// that hides it: a mix of the locator constant, reduced to a valid offset.
constexpr std::size_t key_record_offset(std::uint32_t locator, std::size_t vault_size) {
    std::uint32_t mixed = locator;
    mixed ^= mixed >> 16;
    mixed *= 0x7FEB352Du;
    mixed ^= mixed >> 15;
    mixed *= 0x846CA68Bu;
    mixed ^= mixed >> 16;
    return mixed % (vault_size - kKeyRecordSize + 1);
}

}  // namespace quillon::builtin_texts
