/*
 * Stores a status before emitting it as JSON, so a listener that then reads the state does not
 * find the previous one.
 */
#include "models/status_report.h"

namespace quillon::models {

void set_model_status(const ModelServices& services, const app_state::ModelStatus& status) {
    services.state->store_model_status(status);
    services.emit(kModelStatusEvent, app_state::to_json(status));
}

}  // namespace quillon::models
