#include "window/navigation_policy.h"

#include <string>

#include "window/asset_response.h"

namespace quillon::window {

namespace {

// The origin itself, or the origin followed by a path. A longer host such as
// "app://localhost.evil" must not pass as ours.
bool within_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/';
}

}  // namespace

bool is_embedded_address(std::string_view uri) { return within_origin(uri, kAppOrigin); }

bool is_own_address(std::string_view uri, const runtime::ShellConfig& config) {
    if (config.dev_server_origin) return within_origin(uri, *config.dev_server_origin);
    return is_embedded_address(uri);
}

}  // namespace quillon::window
