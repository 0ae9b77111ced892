#pragma once

// The last reported model status and the "model-status" event.

#include "app_state/model_status.h"
#include "runtime/app_handle.h"

namespace quillon::models {

inline constexpr const char* kModelStatusEvent = "model-status";

// Stores a copy of status in the application state, then (with the state's
// lock released) sends it to every window as "model-status". The event is
// sent even when the store is skipped because the lock is poisoned.
void set_model_status(const shell::AppHandle& app, const ModelStatus& status);

// The last stored status; "loading" before any report or when the lock is
// poisoned.
ModelStatus get_model_status(const shell::AppHandle& app);

}  // namespace quillon::models
