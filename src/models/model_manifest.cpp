/*
 * Fetches the server's manifest, parses it into optional entries, and answers which file name and
 * hash apply to a model. Names pass through a validity check on their way to a download address
 * and fall back to built-in defaults, while hashes are handed on as given. An absent manifest is
 * an ordinary input to every accessor, so callers need not test for it first.
 */
#include "models/model_manifest.h"

#include <array>

#include "models/http_client.h"
#include "models/model_files.h"
#include "storage/record_reader.h"

namespace quillon::models {

namespace {

// The order is a contract: parsing fills the manifest by position, and the array form relies on
// the same sequence. Swapping "medium" and "small-h" would turn a hash into a file name.
constexpr std::array<std::string_view, 6> kKeys = {"small", "medium", "small-h", "medium-h", "embed", "embed-h"};

constexpr HttpTimeouts kManifestTimeouts{std::chrono::seconds(15), std::chrono::seconds(30)};

// A manifest is a few hundred bytes; a server that sends more than this is
// not sending a manifest, and must not be able to fill memory.
constexpr std::size_t kManifestMaxBytes = 1 << 20;

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

std::string valid_or(const std::optional<std::string>& name, std::string_view fallback) {
    // An invalid name counts as a missing one and raises no error.
    if (name && is_valid_remote_file_name(*name)) return *name;
    return std::string(fallback);
}

}  // namespace

std::optional<ModelManifest> parse_model_manifest(std::string_view text) {
    auto fields =
        storage::read_record_fields(text, kKeys, {.null_is_absent = true, .array_holds_every_field = true});
    if (!fields) return std::nullopt;
    auto& f = *fields;
    return ModelManifest{std::move(f[0]), std::move(f[1]), std::move(f[2]),
                         std::move(f[3]), std::move(f[4]), std::move(f[5])};
}

bool is_valid_remote_file_name(std::string_view name) {
    // The suffix itself is 5 bytes, so a bare ".gguf" is refused while "a.gguf" passes. The
    // comparison is case-sensitive: "a.GGUF" fails.
    if (name.size() <= 5 || !name.ends_with(".gguf")) return false;
    for (char c : name) {
        if (!is_name_character(c)) return false;
    }
    return true;
}

std::optional<std::string> manifest_name_for(const std::optional<ModelManifest>& manifest, ModelTier tier) {
    if (!manifest) return std::nullopt;
    return tier == ModelTier::Medium ? manifest->medium : manifest->small;
}

std::string remote_name_for(const std::optional<ModelManifest>& manifest, ModelTier tier) {
    return valid_or(manifest_name_for(manifest, tier), default_remote_name(tier));
}

std::string embed_remote_name(const std::optional<ModelManifest>& manifest) {
    return valid_or(manifest ? manifest->embed : std::nullopt, kDefaultEmbedRemoteName);
}

std::optional<std::string> expected_hash_for(const std::optional<ModelManifest>& manifest, ModelTier tier) {
    if (!manifest) return std::nullopt;
    return tier == ModelTier::Medium ? manifest->medium_hash : manifest->small_hash;
}

std::optional<std::string> embed_expected_hash(const std::optional<ModelManifest>& manifest) {
    return manifest ? manifest->embed_hash : std::nullopt;
}

std::optional<ModelManifest> fetch_model_manifest(const std::string& server_address) {
    // The address and the name are joined without a separator, so the address must already end in
    // any slash it needs.
    auto body = http_get_text(server_address + std::string(kManifestName), kManifestTimeouts,
                              kManifestMaxBytes);
    if (!body) return std::nullopt;
    return parse_model_manifest(*body);
}

}  // namespace quillon::models
