#include "main/run.h"

#include "app/dispatcher.h"
#include "app/process_signals.h"
#include "app/setup.h"
#include "generated/embedded_interface.h"
#include "llama_runtime/exit_hook.h"
#include "window/window_shell.h"

namespace quillon::app {

int run(LaunchMode mode) {
    ignore_file_size_signal();
    // Once a model has been loaded the process ends at exit without teardown.
    chat::arm_exit_hook();
    return shell::run_window_shell(application_shell_config(mode), generated::embedded_interface(), dispatch_command,
                                   setup_application);
}

}  // namespace quillon::app
