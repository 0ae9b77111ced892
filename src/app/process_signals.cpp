/*
 * Turns a write past the file-size limit into an ordinary error.
 */
#include "app/process_signals.h"

#include <csignal>

namespace quillon::app {

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace quillon::app
