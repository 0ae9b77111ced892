#pragma once

// The key material of the built-in texts, written into the generated store
// by the scrambling tool. Only builtin_texts.cpp reads it.

#include <cstddef>
#include <cstdint>

#include "builtin_texts/keystream.h"

namespace quillon::builtin_texts::detail {

// Filler bytes with the key record somewhere inside; where exactly follows
// from kKeyLocator (key_record_offset), so nothing in the program points at
// the record itself.
inline constexpr std::size_t kKeyVaultSize = 4096;
extern const unsigned char kKeyVault[kKeyVaultSize];
extern const std::uint32_t kKeyLocator;
extern const KeyMasks kKeyMasks;

}  // namespace quillon::builtin_texts::detail
