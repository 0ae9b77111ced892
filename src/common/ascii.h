#pragma once

// ASCII-only case handling, for protocol texts (header names, hexadecimal
// digests) whose comparison must not depend on the locale.

#include <string>
#include <string_view>

namespace quillon::inline common {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when a and b are equal with ASCII letters compared without regard to case.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace quillon::common
