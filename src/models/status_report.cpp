#include "models/status_report.h"

#include "app_state/app_state.h"

namespace quillon::models {

void set_model_status(const shell::AppHandle& app, const ModelStatus& status) {
    app.state<app::AppState>().store_model_status(status);
    app.emit(kModelStatusEvent, to_json(status));
}

ModelStatus get_model_status(const shell::AppHandle& app) { return app.state<app::AppState>().model_status(); }

}  // namespace quillon::models
