#pragma once

// The last reported model status and the "model-status" event.

#include "app_state/model_status.h"
#include "models/model_services.h"

namespace quillon::models {

inline constexpr const char* kModelStatusEvent = "model-status";

// Stores a copy of status in the application state, then (with the state's
// lock released) sends it to every window as "model-status". The event is
// sent even when the store is skipped because the lock is poisoned.
void set_model_status(const ModelServices& services, const app_state::ModelStatus& status);

}  // namespace quillon::models
