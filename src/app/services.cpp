#include "app/services.h"

#include "app/model_server.h"
#include "app_state/app_state.h"

namespace quillon::app {

models::ModelPlaces model_places(const runtime::AppHandle& app) {
    return {app.app_local_data_dir(), app.resource_dir(), app.executable_dir()};
}

models::ModelServices model_services(const runtime::AppHandle& app) {
    // The emitter holds a handle, so the application outlives the background
    // work that reports through it.
    return {model_places(app), model_server_address(app), app.shared_state<app_state::AppState>(),
            [app](std::string_view event, std::string payload_json) { app.emit(event, std::move(payload_json)); }};
}

chat::ChatServices chat_services(const runtime::AppHandle& app) {
    return {model_services(app), [app](std::function<void()> job) { app.runtime().run_blocking(std::move(job)); }};
}

}  // namespace quillon::app
