#include "app/setup.h"

#include <memory>

#include "app_state/app_state.h"
#include "chat/model_loader.h"
#include "llama_runtime/backend.h"
#include "models/model_files.h"
#include "models/model_server.h"

namespace quillon::app {

Result<void> setup_application(const shell::AppHandle& app) {
    if (auto backend = chat::init_backend(); !backend) return backend;
    return prepare_application(app);
}

Result<void> prepare_application(const shell::AppHandle& app) {
    // The state starts with the status "loading", no pending update and no
    // cancel request; it is not announced.
    if (!app.manage(std::make_shared<AppState>())) return make_error("application state is already registered");
    models::register_model_server(app, models::configured_model_server_address());
    // The older layout is moved before the load task looks for a file.
    models::migrate_legacy_model_files(app);
    chat::start_model_load(app);
    return {};
}

}  // namespace quillon::app
