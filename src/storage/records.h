#pragma once

// The records of the data directory that the back end reads for itself, and
// the conversation turn carried by the generate command.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace quillon::storage {

// "settings.json". The interface may store further keys; they are ignored.
struct AppSettings {
    std::string model_tier;  // "modelTier"
};

// "profile.json", keys in this order: "fullName", "birthDate", "address".
struct UserProfile {
    std::string full_name;
    std::string birth_date;
    std::string address;

    bool operator==(const UserProfile&) const = default;
};

// One turn of a conversation: {"role","content"} or ["role","content"].
struct ChatMessage {
    std::string role;
    std::string content;

    bool operator==(const ChatMessage&) const = default;
};

Result<AppSettings> parse_app_settings(std::string_view text);
Result<UserProfile> parse_user_profile(std::string_view text);

// Decodes one element of the "messages" argument: an object with string
// "role" and "content" (other keys ignored), or an array of exactly two
// strings, role first.
Result<ChatMessage> chat_message_from_json(const nlohmann::json& element);

enum class TierPreference { Automatic, Small, Medium };

// The user's choice of model size from "settings.json", read afresh: exactly
// "small" or "medium" selects that size; anything else, and every failure to
// resolve, read or parse the file, means the automatic choice.
TierPreference read_model_tier_preference(const Result<std::filesystem::path>& data_dir);
TierPreference tier_preference_from_settings_text(std::string_view text);

// The stored profile as written, read afresh; none when the data directory or
// the file is missing, or the file is unreadable or not a profile record.
std::optional<UserProfile> read_user_profile(const Result<std::filesystem::path>& data_dir);

}  // namespace quillon::storage
