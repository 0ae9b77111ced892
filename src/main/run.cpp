#include "main/run.h"

#include <cstdio>

#include <unistd.h>

#include "app/dispatcher.h"
#include "app/process_signals.h"
#include "app/setup.h"
#include "generated/embedded_interface.h"
#include "llama_runtime/exit_hook.h"
#include "window/window_shell.h"

namespace quillon::main {

void run(LaunchMode mode) {
    app::ignore_file_size_signal();
    // Once a model has been loaded the process ends at exit without teardown.
    llama_runtime::arm_exit_hook();
    const int status = window::run_window_shell(application_shell_config(mode), generated::embedded_interface(),
                                               app::dispatch_command, app::setup_application);
    // The window has closed, but work may still run on other threads (a
    // download, the update check), inside libcurl and OpenSSL, whose exit-time
    // cleanup would free the locks and tables they hold under them. Nothing
    // needs tearing down (records are saved whole as they change), so the
    // process ends here.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace quillon::main
