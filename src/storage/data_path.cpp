/*
 * Builds the record file paths by appending a fixed name to the data directory, handing on the
 * directory's own failure with a prefix.
 */
#include "storage/data_path.h"

#include <string>

namespace quillon::storage {

Result<std::filesystem::path> resolve_data_path(const Result<std::filesystem::path>& data_dir,
                                                std::string_view relative_name) {
    if (!data_dir) return make_error("cannot resolve AppLocalData path: " + data_dir.error());
    // The / operator drops its left side when the right one is absolute, so relative_name must not
    // start with a slash.
    return *data_dir / std::filesystem::path(std::string(relative_name));
}

Result<std::filesystem::path> settings_path(const Result<std::filesystem::path>& data_dir) {
    return resolve_data_path(data_dir, "settings.json");
}
Result<std::filesystem::path> profile_path(const Result<std::filesystem::path>& data_dir) {
    return resolve_data_path(data_dir, "profile.json");
}
Result<std::filesystem::path> conversations_path(const Result<std::filesystem::path>& data_dir) {
    return resolve_data_path(data_dir, "conversations.json");
}

}  // namespace quillon::storage
