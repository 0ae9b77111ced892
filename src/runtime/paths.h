#pragma once

// Where the application's files live on this platform.

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.h"

namespace quillon::runtime {

// Reads an environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string process_env(const char* name);

// The per-user local data directory of the application: on Linux
// $XDG_DATA_HOME (when it is an absolute path) or ~/.local/share, joined with
// the application identifier; on macOS ~/Library/Application Support joined
// with it. The error says why no home directory could be found.
Result<std::filesystem::path> app_local_data_dir(const std::string& identifier, const EnvLookup& env = process_env);

// The directory holding the running executable.
std::filesystem::path executable_dir();

// The application's read-only resource directory: share/<identifier> beside the
// executable's bin directory, as an installed program lays it out.
std::filesystem::path resource_dir_for(const std::filesystem::path& executable_dir, const std::string& identifier);

}  // namespace quillon::runtime
