#pragma once

// What every fuzz target shares: the check of an invariant, which ends the
// run with the input saved (libFuzzer writes the crashing input) and a line
// that says which property failed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillon::fuzz {

[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

// The fuzz input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillon::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::quillon::fuzz::invariant_failed(#condition, __FILE__, __LINE__))
