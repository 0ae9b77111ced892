/*
 * Maps each tier to fixed file names and finds a model by probing several places in order of
 * priority, the data directory first. A lookup builds its whole candidate list and then takes the
 * first path that exists, so the order in which candidates are added is the rule. The data
 * directory is not searched for the older "main.gguf", so migration has to run before a lookup for
 * such a file to be found there under its tier's name.
 */
#include "models/model_files.h"

#include <cstdio>
#include <vector>

#include "models/local_model.h"
#include "storage/data_path.h"
#include "storage/file_ops.h"

namespace quillon::models {

std::string_view model_file_name(ModelTier tier) {
    return tier == ModelTier::Medium ? "models/model-m.gguf" : "models/model-s.gguf";
}

std::string_view model_source_name(ModelTier tier) {
    return tier == ModelTier::Medium ? "models/model-m.source" : "models/model-s.source";
}

std::string_view default_remote_name(ModelTier tier) { return tier == ModelTier::Medium ? "main-m.gguf" : "main-s.gguf"; }

std::filesystem::path partial_path_for(const std::filesystem::path& final_path) {
    auto partial = final_path;
    // Only the last extension is replaced and the dot is supplied: "model-m.gguf" drops ".gguf"
    // and gains ".gguf.part". The directory stays the same, so a plain rename can put the finished
    // file in place.
    partial.replace_extension("gguf.part");
    return partial;
}

namespace {

std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (storage::path_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

// The candidates in the three places for a name relative to each; a place
// that is unknown (an empty path) is skipped.
std::vector<std::filesystem::path> in_each_place(const ModelPlaces& places, std::string_view relative_name) {
    std::vector<std::filesystem::path> candidates;
    if (auto data = storage::resolve_data_path(places.data_dir, relative_name)) candidates.push_back(*data);
    if (!places.resource_dir.empty()) candidates.push_back(places.resource_dir / relative_name);
    if (!places.executable_dir.empty()) candidates.push_back(places.executable_dir / relative_name);
    return candidates;
}

}  // namespace

std::optional<std::filesystem::path> locate_model_file(const ModelPlaces& places, ModelTier tier) {
    auto candidates = in_each_place(places, model_file_name(tier));
    if (!places.executable_dir.empty()) {
        // These two names carry no tier, so one such file answers for Small and Medium alike. They
        // come last so that a file named for the tier wins wherever it lies.
        candidates.push_back(places.executable_dir / "models" / "main.gguf");
        candidates.push_back(places.executable_dir / "main.gguf");
    }
    return first_existing(candidates);
}

std::optional<std::filesystem::path> locate_embed_model_file(const ModelPlaces& places) {
    return first_existing(in_each_place(places, kEmbedModelFile));
}

void move_if_absent(const std::filesystem::path& source, const std::filesystem::path& target) {
    // The target is tested first because a POSIX rename silently replaces an existing file.
    if (!storage::path_exists(source) || storage::path_exists(target)) return;
    (void)std::rename(source.c_str(), target.c_str());
}

void migrate_legacy_model_files(const Result<std::filesystem::path>& data_dir) {
    auto legacy_model = storage::resolve_data_path(data_dir, kLegacyModelFile);
    auto legacy_source = storage::resolve_data_path(data_dir, kLegacySourceFile);
    if (!legacy_model || !legacy_source || !storage::path_exists(*legacy_model)) return;

    std::optional<ModelTier> tier;
    // The record has to be read before it is moved below. With no record, or a tier text other
    // than "small" and "medium", installed memory decides.
    if (auto record = read_local_model_file(*legacy_source)) tier = tier_from_text(record->tier);
    if (!tier) tier = automatic_tier();

    auto model_target = storage::resolve_data_path(data_dir, model_file_name(*tier));
    auto source_target = storage::resolve_data_path(data_dir, model_source_name(*tier));
    if (!model_target || !source_target) return;
    move_if_absent(*legacy_model, *model_target);
    move_if_absent(*legacy_source, *source_target);
}

}  // namespace quillon::models
