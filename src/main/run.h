#pragma once

#include "main/shell_settings.h"

namespace quillon::main {

// Builds the window application (the embedded interface, the command
// dispatcher as the only request handler, set-up as its one set-up step) and
// runs its event loop on the calling thread until the window closes. Then
// ends the process at once with the shell's exit status, without static
// teardown, since background tasks may still be running.
[[noreturn]] void run(LaunchMode mode);

}  // namespace quillon::main
