#include "app/setup.h"

#include <memory>

#include "app/attachment_readings.h"
#include "app/model_server.h"
#include "app/services.h"
#include "app_state/app_state.h"
#include "chat/model_loader.h"
#include "llama_runtime/backend.h"
#include "models/model_files.h"

namespace quillon::app {

Result<void> setup_application(const runtime::AppHandle& app) {
    if (auto backend = llama_runtime::init_backend(); !backend) return backend;
    return prepare_application(app);
}

Result<void> prepare_application(const runtime::AppHandle& app) {
    // The state starts with the status "loading", no pending update and no
    // cancel request; it is not announced.
    if (!app.manage(std::make_shared<app_state::AppState>())) return make_error("application state is already registered");
    if (!app.manage(std::make_shared<AttachmentReadings>()))
        return make_error("the attachments' readings are already registered");
    register_model_server(app, configured_model_server_address());
    // The older layout is moved before the load task looks for a file.
    models::migrate_legacy_model_files(app.app_local_data_dir());
    chat::start_model_load(chat_services(app));
    return {};
}

}  // namespace quillon::app
