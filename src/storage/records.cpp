/*
 * Turns JSON text or parsed elements into typed records, and reads the settings and profile files
 * on request. The file readers resolve the path, load the text and parse it, and a failure at any
 * step collapses into a default: the automatic tier or no profile. The parse functions keep the
 * error for callers that want to know the cause. Nothing is cached between calls.
 */
#include "storage/records.h"

#include <array>

#include <nlohmann/json.hpp>

#include "storage/atomic_file.h"
#include "storage/data_path.h"
#include "storage/record_reader.h"

namespace quillon::storage {

namespace {

constexpr std::array<std::string_view, 1> kSettingsKeys = {"modelTier"};
// The order matters twice: it gives the positions in the array form and the indexes
// parse_user_profile reads.
constexpr std::array<std::string_view, 3> kProfileKeys = {"fullName", "birthDate", "address"};

}  // namespace

Result<AppSettings> parse_app_settings(std::string_view text) {
    auto values = read_string_record(text, kSettingsKeys);
    if (!values) return Error{values.error()};
    // Indexing is in range because a successful read returns one value per key.
    return AppSettings{std::move((*values)[0])};
}

Result<UserProfile> parse_user_profile(std::string_view text) {
    auto values = read_string_record(text, kProfileKeys);
    if (!values) return Error{values.error()};
    auto& v = *values;
    return UserProfile{std::move(v[0]), std::move(v[1]), std::move(v[2])};
}

Result<ChatMessage> chat_message_from_json(const nlohmann::json& element) {
    if (element.is_object()) {
        auto role = element.find("role");
        auto content = element.find("content");
        if (role == element.end() || content == element.end())
            return make_error("a message needs the keys \"role\" and \"content\"");
        // A null counts as a wrong type here, not as a missing key.
        if (!role->is_string() || !content->is_string()) return make_error("\"role\" and \"content\" must be strings");
        return ChatMessage{role->get<std::string>(), content->get<std::string>()};
    }
    if (element.is_array()) {
        // The size is tested first because indexing a const JSON array past its end is undefined.
        if (element.size() != 2 || !element[0].is_string() || !element[1].is_string())
            return make_error("a message array must hold exactly two strings");
        return ChatMessage{element[0].get<std::string>(), element[1].get<std::string>()};
    }
    return make_error("a message must be an object or a two-string array");
}

TierPreference tier_preference_from_settings_text(std::string_view text) {
    auto settings = parse_app_settings(text);
    if (!settings) return TierPreference::Automatic;
    // The comparison is exact, so "Medium" or a missing key, which reads as empty text, ends in
    // Automatic.
    if (settings->model_tier == "medium") return TierPreference::Medium;
    if (settings->model_tier == "small") return TierPreference::Small;
    return TierPreference::Automatic;
}

TierPreference read_model_tier_preference(const Result<std::filesystem::path>& data_dir) {
    auto path = settings_path(data_dir);
    if (!path) return TierPreference::Automatic;
    auto text = load_record_text(*path);
    if (!text) return TierPreference::Automatic;
    return tier_preference_from_settings_text(*text);
}

std::optional<UserProfile> read_user_profile(const Result<std::filesystem::path>& data_dir) {
    auto path = profile_path(data_dir);
    if (!path) return std::nullopt;
    // A missing file loads as empty text, which fails to parse and so yields no profile. A file
    // holding {} does yield one, with three empty strings.
    auto text = load_record_text(*path);
    if (!text) return std::nullopt;
    auto profile = parse_user_profile(*text);
    if (!profile) return std::nullopt;
    return std::move(*profile);
}

}  // namespace quillon::storage
