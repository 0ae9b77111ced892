#include "llama_runtime/backend.h"

#include <atomic>

#include <llama.h>

#include "llama_runtime/compute_backends.h"

namespace quillon::llama_runtime {

namespace {

// Set before llama_backend_init runs, so that a second, concurrent caller is
// refused instead of initialising twice.
std::atomic<bool> g_initialising{false};
// Set once the backend is up.
std::atomic<bool> g_backend_ready{false};

void discard_log(ggml_log_level, const char*, void*) {}

}  // namespace

Result<void> init_backend() {
    if (g_initialising.exchange(true)) return make_error("llama backend initialisation has already run");
    llama_log_set(discard_log, nullptr);
    if (auto loaded = load_compute_backends(); !loaded) {
        g_initialising.store(false);
        return loaded;
    }
    llama_backend_init();
    g_backend_ready.store(true);
    return {};
}

bool backend_ready() { return g_backend_ready.load(); }

}  // namespace quillon::llama_runtime
