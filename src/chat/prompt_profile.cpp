#include "chat/prompt_profile.h"

#include <array>

#include "rag/unicode_text.h"

namespace quillon::chat {

namespace {

void replace_all(std::string& text, std::string_view marker) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
        text.replace(at, marker.size(), " ");
}

}  // namespace

std::string sanitize_profile_value(std::string_view value) {
    // Each marker becomes a space rather than nothing, so that removing one
    // cannot join its neighbours into a new marker ("<|<|>|>").
    constexpr std::array<std::string_view, 6> kMarkers = {"<|im_start|>", "<|im_end|>", "<think>",
                                                          "</think>",     "<|",         "|>"};
    std::string text(value);
    for (std::string_view marker : kMarkers) replace_all(text, marker);
    const std::string collapsed = rag::collapse_white_space(text);
    return std::string(rag::first_characters(collapsed, kProfileValueMaxCharacters));
}

std::optional<storage::UserProfile> load_prompt_profile(const shell::AppHandle& app) {
    auto stored = storage::read_user_profile(app);
    if (!stored) return std::nullopt;
    storage::UserProfile cleaned{sanitize_profile_value(stored->full_name), sanitize_profile_value(stored->birth_date),
                                 sanitize_profile_value(stored->address)};
    if (cleaned.full_name.empty() && cleaned.birth_date.empty() && cleaned.address.empty()) return std::nullopt;
    return cleaned;
}

}  // namespace quillon::chat
