/*
 * Keeps one process-wide optional record behind a mutex: the setter replaces it whole and the
 * getter returns a copy, so callers never hold a reference into it after the unlock.
 */
#include "llama_runtime/chat_model_device.h"

#include <mutex>

namespace quillon::llama_runtime {

namespace {

std::mutex g_device_mutex;
std::optional<ChatModelDevice> g_device;  // guarded by g_device_mutex

}  // namespace

void record_chat_model_device(std::optional<ChatModelDevice> device) {
    std::lock_guard lock(g_device_mutex);
    g_device = std::move(device);
}

std::optional<ChatModelDevice> chat_model_device() {
    std::lock_guard lock(g_device_mutex);
    return g_device;
}

}  // namespace quillon::llama_runtime
