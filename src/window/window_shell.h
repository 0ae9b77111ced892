#pragma once

// The window shell over GTK 3 and WebKitGTK 4.1: one window showing the
// embedded interface (or the development server), the command bridge, events
// to the page, and the security rules that keep the page to itself.

#include "runtime/app_handle.h"
#include "runtime/command.h"
#include "runtime/shell_config.h"
#include "window/embedded_assets.h"

namespace quillon::window {

// Builds the window, runs setup once before the page can send anything, then
// runs the GTK main loop on the calling thread (which must be the main
// thread) until the window closes. Returns the process exit status: 0 after a
// normal close, 1 when no display can be opened or set-up fails (the reason is
// written to standard error).
int run_window_shell(runtime::ShellConfig config, const EmbeddedAssets& assets, runtime::CommandDispatcher dispatcher, runtime::SetupStep setup);

}  // namespace quillon::window
