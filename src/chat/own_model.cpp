/*
 * Replaces a tier's model file, doing everything that can fail without side effects first: the
 * destination is resolved and the chosen file checked before a running answer is disturbed. The
 * install then runs under the slot's lock, and its result comes back nested inside the lock's own.
 * For the tier in use, the held model is freed under that same lock, and the status change and
 * load task follow once the lock is released.
 */
#include "chat/own_model.h"

#include <nlohmann/json.hpp>

#include "chat/model_loader.h"
#include "llama_runtime/model_slot.h"
#include "models/model_file_check.h"
#include "models/model_files.h"
#include "models/status_report.h"
#include "storage/data_path.h"

namespace quillon::chat {

namespace {

// Captures services and tier by value, so the sink does not depend on the caller's references
// staying alive.
models::ImportProgressSink progress_events(const models::ModelServices& services, models::ModelTier tier) {
    return [services, tier](std::uint64_t done, std::uint64_t total) {
        nlohmann::ordered_json progress;
        progress["tier"] = models::tier_text(tier);
        progress["done"] = done;
        progress["total"] = total;
        // A zero total reports 100 instead of dividing by zero. The division truncates: 2 of 3
        // gives 66, and 100 appears only when done reaches total.
        progress["percent"] = total == 0 ? 100 : static_cast<int>(done * 100 / total);
        services.emit(kModelImportProgressEvent, progress.dump());
    };
}

}  // namespace

Result<ImportedOwnModel> import_own_model(const ChatServices& services, const OwnModelImport& import) {
    const models::ModelServices& provisioning = services.models;
    auto destination = storage::resolve_data_path(provisioning.places.data_dir, models::model_file_name(import.tier));
    if (!destination) return Error{destination.error()};

    auto checked = models::check_model_file(import.chosen,
                                            import.budget_bytes.value_or(models::tier_model_budget_bytes(import.tier)));
    if (!checked) return Error{checked.error()};

    models::ModelFileImport request;
    request.tier = import.tier;
    request.chosen = import.chosen;
    request.destination = *destination;
    request.source_record = *provisioning.places.data_dir / models::model_source_name(import.tier);
    request.expected_size = checked->size;
    request.progress = progress_events(provisioning, import.tier);

    // Read once, so that the cancel, the unload and the reload all follow the same answer.
    const bool in_use = models::resolve_model_tier(provisioning.places.data_dir) == import.tier;
    // An answer holds the slot until its last token: it is stopped only for
    // a file that passed its checks, and only when its model is replaced.
    if (in_use) provisioning.state->request_cancel();
    auto installed = llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) -> Result<models::InstalledModelFile> {
        auto done = models::install_model_file(request);
        // Unloading comes after a successful install, so a failed one leaves the model held.
        if (done && in_use) held.unload();
        return done;
    });
    // The outer result fails when the lock does, the inner one when the install does.
    if (!installed) return Error{installed.error()};
    if (!*installed) return Error{installed->error()};

    if (in_use) {
        models::set_model_status(provisioning, app_state::ModelStatus::loading());
        start_model_load(services);
    }
    return ImportedOwnModel{import.tier, import.chosen.filename().string(), (*installed)->method,
                            std::move(checked->warning), in_use};
}

}  // namespace quillon::chat
