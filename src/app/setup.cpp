#include "app/setup.h"

#include <memory>

#include "app/app_state.h"

namespace quillon::app {

Result<void> setup_application(const shell::AppHandle& app) {
    // The state starts with the status "loading", no pending update and no
    // cancel request; it is not announced.
    if (!app.manage(std::make_shared<AppState>())) return make_error("application state is already registered");
    return {};
}

}  // namespace quillon::app
