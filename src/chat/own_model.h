#pragma once

// Putting a chat model file the person chose in place of a tier's model:
// checked first with nothing touched, then installed under the model slot's
// lock (no download, load or answer uses the tier's files meanwhile), then
// loaded, as reload_model does, when the tier is the one in use.

#include <filesystem>
#include <optional>
#include <string>

#include "chat/chat_services.h"
#include "common/result.h"
#include "models/model_file_import.h"
#include "models/model_tier.h"

namespace quillon::chat {

// Sent while the file is copied (or, when linked, read for its hash):
// {"tier":"small","done":D,"total":T,"percent":P}, at most once per 8 MiB
// and at the end.
inline constexpr const char* kModelImportProgressEvent = "model-import-progress";

struct OwnModelImport {
    models::ModelTier tier = models::ModelTier::Small;
    std::filesystem::path chosen;
    // The file size above which the tier warns; the tier's budget by default.
    std::optional<std::uint64_t> budget_bytes;
};

struct ImportedOwnModel {
    models::ModelTier tier = models::ModelTier::Small;
    std::string name;  // the chosen file's name, as its record keeps it
    models::InstallMethod method = models::InstallMethod::Copy;
    std::optional<std::string> warning;  // the file is larger than the tier is meant for
    bool reloading = false;              // the tier is in use: its model is being loaded anew
};

// Blocking; for the pool for blocking work. Checks the chosen file
// (models::check_model_file) and fails with its reason before anything else;
// then asks a running answer to stop, waits for the model slot, installs the
// file (models::install_model_file) into the data directory, and, when the
// tier is the one resolve_model_tier gives, frees the loaded model, reports
// "loading" and starts the load task. A failed install leaves the loaded
// model loaded and the tier's files as they were. Fails with
// "cannot resolve AppLocalData path: {err}" without a data directory, and
// with kPoisonedLock.
Result<ImportedOwnModel> import_own_model(const ChatServices& services, const OwnModelImport& import);

}  // namespace quillon::chat
