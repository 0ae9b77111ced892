#include "storage/utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace quillon::storage {

bool is_valid_utf8(std::string_view text) {
    // ICU's macros take any integer type for the offsets; a size_t keeps a
    // text of more than 2 GiB whole, where a 32-bit length would wrap.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace quillon::storage
