#pragma once

// Where model files live. The program writes only to the data directory;
// a model may also ship in the resource directory or beside the executable.
// All names below are relative to the data directory.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "models/model_tier.h"

namespace quillon::models {

// The three places of one application's model files.
struct ModelPlaces {
    Result<std::filesystem::path> data_dir;  // the per-user data directory, or why there is none
    std::filesystem::path resource_dir;      // empty: not known
    std::filesystem::path executable_dir;    // empty: not known
};

inline constexpr std::string_view kEmbedModelFile = "models/embed.gguf";
inline constexpr std::string_view kLegacyModelFile = "models/main.gguf";
inline constexpr std::string_view kLegacySourceFile = "models/main.source";
inline constexpr std::string_view kVectorCacheFile = "models/embed-vectors.cache";
inline constexpr std::string_view kDefaultEmbedRemoteName = "embed.gguf";

// "models/model-s.gguf" / "models/model-m.gguf".
std::string_view model_file_name(ModelTier tier);
// "models/model-s.source" / "models/model-m.source".
std::string_view model_source_name(ModelTier tier);
// The server's name when the manifest names none: "main-s.gguf" / "main-m.gguf".
std::string_view default_remote_name(ModelTier tier);

// The file a download writes before its checks: "x.gguf" -> "x.gguf.part".
std::filesystem::path partial_path_for(const std::filesystem::path& final_path);

// The chat model to load for tier: the first that exists of the data
// directory's and the resource directory's tier file, the executable
// directory's tier file, and the executable directory's "models/main.gguf"
// and "main.gguf". A place that cannot be resolved is skipped.
std::optional<std::filesystem::path> locate_model_file(const ModelPlaces& places, ModelTier tier);

// The embedding model: "models/embed.gguf" in the data directory, the
// resource directory, then the executable directory.
std::optional<std::filesystem::path> locate_embed_model_file(const ModelPlaces& places);

// Renames source to target when source exists and target does not. Every
// failure is ignored.
void move_if_absent(const std::filesystem::path& source, const std::filesystem::path& target);

// Moves a chat model of the older layout ("models/main.gguf" and its
// "models/main.source") to the per-tier names. The tier is the one its record
// names, else the automatic rule; the settings are not consulted. Never
// copies, never reports.
void migrate_legacy_model_files(const Result<std::filesystem::path>& data_dir);

}  // namespace quillon::models
