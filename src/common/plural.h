#pragma once

// Russian nouns after a number take one of three forms: "1 токен",
// "2 токена" (2–4), "5 токенов" (5–20, and 0); the last two digits decide,
// so 11–14 take the third form and 21 the first again.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::inline common {

// The form of the noun that goes with n: one ("токен"), few ("токена"),
// many ("токенов").
constexpr std::string_view plural_form(std::uint64_t n, std::string_view one, std::string_view few,
                                       std::string_view many) {
    const std::uint64_t last_two = n % 100;
    const std::uint64_t last = n % 10;
    if (last_two >= 11 && last_two <= 14) return many;
    if (last == 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
}

// "{n} {form}", as "21 токен" or "1024 токена".
inline std::string count_of(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
    return std::to_string(n) + " " + std::string(plural_form(n, one, few, many));
}

}  // namespace quillon::common
