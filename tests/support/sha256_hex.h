#pragma once

// The SHA-256 of some bytes as lowercase hex, as the model records and the
// manifest write it.

#include <string>
#include <string_view>

#include "models/sha256.h"

namespace quillon::testing {

inline std::string sha256_hex(std::string_view bytes) {
    models::Sha256 hash;
    hash.update({bytes.data(), bytes.size()});
    return hash.finish_hex();
}

}  // namespace quillon::testing
