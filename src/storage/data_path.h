#pragma once

// Names under the per-user data directory AppLocalData.

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "runtime/app_handle.h"

namespace quillon::storage {

// Joins a relative name ("models/model-s.gguf", "/" as separator) to the data
// directory. Nothing is created or checked on disk. Fails with
// "cannot resolve AppLocalData path: {err}".
Result<std::filesystem::path> resolve_data_path(const shell::AppHandle& app, std::string_view relative_name);

Result<std::filesystem::path> settings_path(const shell::AppHandle& app);
Result<std::filesystem::path> profile_path(const shell::AppHandle& app);
Result<std::filesystem::path> conversations_path(const shell::AppHandle& app);

}  // namespace quillon::storage
