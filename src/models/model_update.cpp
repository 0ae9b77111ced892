#include "models/model_update.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "llama_runtime/model_slot.h"
#include "models/local_model.h"
#include "models/model_files.h"
#include "models/model_manifest.h"
#include "models/model_tier.h"
#include "models/sha256.h"
#include "storage/data_path.h"
#include "storage/file_ops.h"

namespace quillon::models {

namespace {

// The hash of the data directory's model file, recorded for next time; none
// when the file is missing or unreadable.
std::optional<std::string> hash_installed_file(const Result<std::filesystem::path>& data_dir, ModelTier tier,
                                               const std::optional<ModelManifest>& manifest) {
    auto path = storage::resolve_data_path(data_dir, model_file_name(tier));
    if (!path || !storage::path_exists(*path)) return std::nullopt;
    auto hash = sha256_of_file(*path, kUpdateHashBufferBytes);
    if (!hash) return std::nullopt;
    write_model_source(*data_dir / model_source_name(tier), tier, remote_name_for(manifest, tier), *hash);
    return *hash;
}

}  // namespace

void check_model_update(const ModelServices& services) {
    const auto& data_dir = services.places.data_dir;
    const auto manifest = fetch_model_manifest(services.server_address);
    if (!manifest) return;
    const auto tier = resolve_model_tier(data_dir);
    const auto old_record = read_model_source(data_dir, tier);

    std::optional<std::string> local_identity;
    if (old_record && !old_record->hash.empty()) {
        local_identity = old_record->hash;
    } else {
        local_identity = hash_installed_file(data_dir, tier, manifest);
        if (!local_identity) return;
    }

    if (auto expected = expected_hash_for(manifest, tier)) {
        if (!same_digest(*expected, *local_identity)) announce_model_update(services, *expected);
        return;
    }

    // Without a hash the server's file name is all there is to compare; a
    // record written just now from that name proves nothing.
    const auto named = manifest_name_for(manifest, tier);
    if (old_record && named && is_valid_remote_file_name(*named) && *named != old_record->file)
        announce_model_update(services, *named);
}

void announce_model_update(const ModelServices& services, const std::string& value) {
    services.state->store_pending_update(value);
    services.emit(kModelUpdateEvent,
                  nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void> update_model(const ModelServices& services) {
    app_state::AppState& state = *services.state;
    state.request_cancel();
    // The files go while the model lock is still held: a load (a retry, or a
    // generation that loads) waiting for the lock then finds the old file or
    // none, never one that is being deleted under it.
    const auto delete_files = [&] {
        const auto& data_dir = services.places.data_dir;
        const auto tier = resolve_model_tier(data_dir);
        for (std::string_view name :
             {model_file_name(tier), kLegacyModelFile, model_source_name(tier), kLegacySourceFile}) {
            if (auto path = storage::resolve_data_path(data_dir, name)) (void)std::remove(path->c_str());
        }
    };
    if (auto unloaded = llama_runtime::unload_chat_model(delete_files); !unloaded) return unloaded;
    state.store_pending_update(std::nullopt);
    return {};
}

}  // namespace quillon::models
