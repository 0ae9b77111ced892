#pragma once

// The user's stored profile as it goes into a prompt: read afresh for every
// request, each value cleaned so that it cannot carry a chat marker, a line
// break or a run of spaces into the prompt.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "storage/records.h"

namespace quillon::chat {

// Values keep at most this many characters (Unicode scalar values).
inline constexpr std::size_t kProfileValueMaxCharacters = 256;

// The cleaned profile of the data directory; none when the file cannot be
// resolved, read or parsed, or when all three cleaned values are empty. Never
// an error.
std::optional<storage::UserProfile> load_prompt_profile(const Result<std::filesystem::path>& data_dir);

// Replaces each chat marker ("<|im_start|>", "<|im_end|>", "<think>",
// "</think>", "<|", "|>", in that order) by a space, collapses white space to
// single spaces and keeps the first 256 characters.
std::string sanitize_profile_value(std::string_view value);

}  // namespace quillon::chat
