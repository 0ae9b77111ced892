#pragma once

// The inference backend is initialised once per process, as the application
// does at start-up; test programs run many applications in one process.

#include <mutex>

#include "llama_runtime/backend.h"

namespace quillon::testing {

inline void ensure_llama_backend() {
    static std::once_flag once;
    std::call_once(once, [] { (void)llama_runtime::init_backend(); });
}

}  // namespace quillon::testing
