#pragma once

#include "common/result.h"
#include "runtime/app_handle.h"

namespace quillon::app {

// The set-up step, run once on the main thread before the page can send a
// request: initialises the inference backend, then prepares the application
// (below). It only does quick work: everything slow starts in the background.
Result<void> setup_application(const runtime::AppHandle& app);

// Everything set-up does after the backend is up: registers the application
// state and the model server address, moves a model of the older layout to
// its per-tier place, and starts the model load task. Tests, which run many
// applications in one process over one backend, set up through this.
Result<void> prepare_application(const runtime::AppHandle& app);

}  // namespace quillon::app
