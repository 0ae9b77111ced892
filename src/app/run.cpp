/*
 * Starts the window shell with the embedded interface, giving it dispatch_command for requests and
 * setup_application for set-up.
 */
#include "app/run.h"

#include "app/dispatcher.h"
#include "app/setup.h"
#include "generated/embedded_interface.h"
#include "shell/gtk/window_shell.h"

namespace quillon::app {

int run(LaunchMode mode) {
    return shell::run_window_shell(application_shell_config(mode), generated::embedded_interface(), dispatch_command,
                                   setup_application);
}

}  // namespace quillon::app
