#include "llama_runtime/exit_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace quillon::llama_runtime {

namespace {

std::atomic<bool> g_armed{false};

void end_process_now() {
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

void arm_exit_hook() { g_armed.store(true); }

void register_exit_hook_once() {
    if (!g_armed.load()) return;
    static std::once_flag once;
    // Handlers run in reverse order of registration, so this one runs before
    // the destructors of every static object constructed until now.
    std::call_once(once, [] { std::atexit(end_process_now); });
}

}  // namespace quillon::llama_runtime
