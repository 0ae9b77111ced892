#include "storage/data_path.h"

#include <string>

namespace quillon::storage {

Result<std::filesystem::path> resolve_data_path(const shell::AppHandle& app, std::string_view relative_name) {
    auto dir = app.app_local_data_dir();
    if (!dir) return make_error("cannot resolve AppLocalData path: " + dir.error());
    return *dir / std::filesystem::path(std::string(relative_name));
}

Result<std::filesystem::path> settings_path(const shell::AppHandle& app) { return resolve_data_path(app, "settings.json"); }
Result<std::filesystem::path> profile_path(const shell::AppHandle& app) { return resolve_data_path(app, "profile.json"); }
Result<std::filesystem::path> conversations_path(const shell::AppHandle& app) {
    return resolve_data_path(app, "conversations.json");
}

}  // namespace quillon::storage
