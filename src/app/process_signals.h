#pragma once

// How the process takes the signals that would otherwise end it in the
// middle of ordinary work.

namespace quillon::app {

// Ignores SIGXFSZ. Under a file-size limit (ulimit -f, as some sandboxes and
// administrators set) a write past the limit raises it, and its default
// action ends the process with no answer to the command that wrote. Ignored,
// the write fails with EFBIG instead ("File too large"), which every writer
// already reports like any other write error. Call once at start-up, before
// any thread is started. Programs started from the process inherit the
// setting, which gives them the same error instead of the signal.
void ignore_file_size_signal();

}  // namespace quillon::app
