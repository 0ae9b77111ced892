#pragma once

// The llama.cpp backend, initialised once per process at start-up. Loads
// check that it is there; nothing ever frees it (the process ends without
// teardown once a model has been loaded).

#include "common/result.h"

namespace quillon::llama_runtime {

inline constexpr const char* kBackendMissing = "llama backend not initialized";

// Initialises the backend and silences llama.cpp's own logging (the program
// keeps no log: errors reach the user as texts). A second call fails.
Result<void> init_backend();

// True once init_backend has succeeded.
bool backend_ready();

}  // namespace quillon::llama_runtime
