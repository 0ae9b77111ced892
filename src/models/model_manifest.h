#pragma once

// The model server's manifest, "model-manifest.json": the current file of
// each model and its SHA-256. It is optional; without it downloads use the
// default names and skip the hash check, and the update check does nothing.

#include <optional>
#include <string>
#include <string_view>

#include "models/model_tier.h"

namespace quillon::models {

inline constexpr std::string_view kManifestName = "model-manifest.json";

// Each entry is absent when the key is missing or null. Keys "small",
// "medium", "small-h", "medium-h", "embed", "embed-h"; or an array of exactly
// six texts or nulls in that order.
struct ModelManifest {
    std::optional<std::string> small;
    std::optional<std::string> medium;
    std::optional<std::string> small_hash;
    std::optional<std::string> medium_hash;
    std::optional<std::string> embed;
    std::optional<std::string> embed_hash;

    bool operator==(const ModelManifest&) const = default;
};

// None when the text is not a manifest (a repeated key or an entry that is
// neither a text nor null makes the whole manifest unusable).
std::optional<ModelManifest> parse_model_manifest(std::string_view text);

// A name the server may give for a file: longer than 5 bytes, ending in
// ".gguf", only ASCII letters, digits, '-', '.' and '_'. This also keeps
// the name from adding a path or a query to the address it is appended to.
bool is_valid_remote_file_name(std::string_view name);

// The manifest's name entry for a tier as given, checked or not.
std::optional<std::string> manifest_name_for(const std::optional<ModelManifest>& manifest, ModelTier tier);

// The manifest's valid name for a model, else its default.
std::string remote_name_for(const std::optional<ModelManifest>& manifest, ModelTier tier);
std::string embed_remote_name(const std::optional<ModelManifest>& manifest);

// The manifest's hash entry for a model, unchanged, if present.
std::optional<std::string> expected_hash_for(const std::optional<ModelManifest>& manifest, ModelTier tier);
std::optional<std::string> embed_expected_hash(const std::optional<ModelManifest>& manifest);

// Fetches and parses the manifest below the model server's address, fresh at
// each call. Every failure (unreachable server, status 400 to 599, a failed
// read, an unusable document) gives none, silently.
std::optional<ModelManifest> fetch_model_manifest(const std::string& server_address);

}  // namespace quillon::models
