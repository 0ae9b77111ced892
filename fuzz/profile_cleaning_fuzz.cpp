// Profile cleaning: no marker, line break or run of white space is left,
// the value keeps at most 256 characters, cleaning again changes nothing
// (but a space left at the cut),
// and the one-pass replacement gives what replacing each marker in turn
// gives (checked on short values, where the reference is quick).

#include <array>
#include <string>

#include "chat/prompt_profile.h"
#include "fuzz/fuzz_check.h"
#include "rag/unicode_text.h"

namespace {

constexpr std::array<std::string_view, 6> kMarkers = {"<|im_start|>", "<|im_end|>", "<think>",
                                                      "</think>",     "<|",         "|>"};

std::string replaced_in_turn(std::string text) {
    for (std::string_view marker : kMarkers) {
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
            text.replace(at, marker.size(), " ");
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = quillon::fuzz::as_text(data, size);
    const std::string cleaned = quillon::chat::sanitize_profile_value(value);
    for (std::string_view marker : kMarkers) FUZZ_CHECK(cleaned.find(marker) == std::string::npos);
    FUZZ_CHECK(cleaned.find('\n') == std::string::npos && cleaned.find('\r') == std::string::npos);
    FUZZ_CHECK(cleaned.find("  ") == std::string::npos);
    const std::size_t characters = quillon::rag::count_characters(cleaned);
    FUZZ_CHECK(characters <= quillon::chat::kProfileValueMaxCharacters);
    // The cut at 256 characters may end on the one space between two words.
    const std::string_view trimmed = quillon::rag::trim_white_space(cleaned);
    FUZZ_CHECK(trimmed == cleaned || (characters == quillon::chat::kProfileValueMaxCharacters && trimmed.size() + 1 == cleaned.size()));
    FUZZ_CHECK(quillon::chat::sanitize_profile_value(cleaned) == trimmed);
    if (size <= 4096) {
        const std::string collapsed = quillon::rag::collapse_white_space(replaced_in_turn(std::string(value)));
        FUZZ_CHECK(cleaned == quillon::rag::first_characters(collapsed, quillon::chat::kProfileValueMaxCharacters));
    }
    return 0;
}
