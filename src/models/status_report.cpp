#include "models/status_report.h"

namespace quillon::models {

void set_model_status(const ModelServices& services, const ModelStatus& status) {
    services.state->store_model_status(status);
    services.emit(kModelStatusEvent, to_json(status));
}

}  // namespace quillon::models
