#include "storage/utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace quillon::storage {

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace quillon::storage
