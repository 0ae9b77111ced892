#pragma once

#include "common/result.h"
#include "shell/app_handle.h"

namespace quillon::app {

// The set-up step, run once on the main thread before the page can send a
// request. It only does quick work: everything slow starts in the background.
Result<void> setup_application(const shell::AppHandle& app);

}  // namespace quillon::app
