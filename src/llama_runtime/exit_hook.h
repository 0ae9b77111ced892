#pragma once

// Ending the process at once, with status 0, once a chat model has been
// loaded: freeing a model of several gigabytes and running llama.cpp's and
// the GPU backend's global teardown only delays the exit, and some GPU
// drivers crash in it.
//
// Only the application arms the hook. A test program that loads a model
// must still end with its own status.

namespace quillon::llama_runtime {

// Lets register_exit_hook_once take effect. Called by the application's
// entry before the window starts.
void arm_exit_hook();

// After the first successful load: registers (once per process, when armed)
// an exit handler that flushes standard streams and ends the process at once
// with status 0. No static teardown runs after it.
void register_exit_hook_once();

}  // namespace quillon::llama_runtime
