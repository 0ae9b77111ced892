#pragma once

// Names under the per-user data directory AppLocalData. The directory is
// given as the application resolved it: its path, or why it has none.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace quillon::storage {

// Joins a relative name ("models/model-s.gguf", "/" as separator) to the data
// directory. Nothing is created or checked on disk. Fails with
// "cannot resolve AppLocalData path: {err}", err being the directory's own.
Result<std::filesystem::path> resolve_data_path(const Result<std::filesystem::path>& data_dir,
                                                std::string_view relative_name);

Result<std::filesystem::path> settings_path(const Result<std::filesystem::path>& data_dir);
Result<std::filesystem::path> profile_path(const Result<std::filesystem::path>& data_dir);
Result<std::filesystem::path> conversations_path(const Result<std::filesystem::path>& data_dir);

}  // namespace quillon::storage
