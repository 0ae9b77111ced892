#pragma once

// The single handler of requests from the window: routes each command by its
// exact, case-sensitive name to its handler.

#include "runtime/app_handle.h"
#include "runtime/command.h"

namespace quillon::app {

// Answers request through its responder and returns true, or returns false
// for a name it does not know (the shell then answers with its own error).
// An exception escaping a handler becomes an error answer.
bool dispatch_command(runtime::CommandRequest& request, const runtime::AppHandle& app);

}  // namespace quillon::app
