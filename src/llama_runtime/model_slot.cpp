#include "llama_runtime/model_slot.h"

#include "llama_runtime/chat_model_device.h"

namespace quillon::chat {

ModelSlot& chat_model_slot() {
    // Leaked on purpose: tearing down a model of several gigabytes at exit
    // only delays the end of the process.
    static auto* slot = new ModelSlot();
    return *slot;
}

Result<void> unload_chat_model(const std::function<void()>& while_locked) {
    return chat_model_slot().with_locked([&](llama_model_ptr& model) {
        model.reset();
        record_chat_model_device(std::nullopt);
        if (while_locked) while_locked();
    });
}

}  // namespace quillon::chat
