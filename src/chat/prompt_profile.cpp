#include "chat/prompt_profile.h"

#include <array>

#include "rag/unicode_text.h"

namespace quillon::chat {

namespace {

constexpr std::array<std::string_view, 6> kMarkers = {"<|im_start|>", "<|im_end|>", "<think>",
                                                      "</think>",     "<|",         "|>"};

// The text with every marker replaced by a space, in one pass from left to
// right that tries the markers in their order at each position. That is the
// same as replacing all of the first marker, then all of the second, and so
// on: no marker holds another's first byte ('<', or the '|' of "|>", the
// last) anywhere but at its own start, so a marker found earlier in the text
// never overlaps one of higher rank found later. The pass copies each byte
// once, where replacing in place shifted the rest of the text each time.
std::string replace_markers(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t matched = 0;
        if (value[at] == '<' || value[at] == '|') {
            for (std::string_view marker : kMarkers) {
                if (value.substr(at).starts_with(marker)) {
                    matched = marker.size();
                    break;
                }
            }
        }
        if (matched != 0) {
            text += ' ';
            at += matched;
        } else {
            text += value[at++];
        }
    }
    return text;
}

}  // namespace

std::string sanitize_profile_value(std::string_view value) {
    // Each marker becomes a space rather than nothing, so that removing one
    // cannot join its neighbours into a new marker ("<|<|>|>").
    const std::string collapsed = rag::collapse_white_space(replace_markers(value));
    return std::string(rag::first_characters(collapsed, kProfileValueMaxCharacters));
}

std::optional<storage::UserProfile> load_prompt_profile(const Result<std::filesystem::path>& data_dir) {
    auto stored = storage::read_user_profile(data_dir);
    if (!stored) return std::nullopt;
    storage::UserProfile cleaned{sanitize_profile_value(stored->full_name), sanitize_profile_value(stored->birth_date),
                                 sanitize_profile_value(stored->address)};
    if (cleaned.full_name.empty() && cleaned.birth_date.empty() && cleaned.address.empty()) return std::nullopt;
    return cleaned;
}

}  // namespace quillon::chat
