#include "llama_runtime/model_slot.h"

namespace quillon::llama_runtime {

ModelSlot& chat_model_slot() {
    // Leaked on purpose: tearing down a model of several gigabytes at exit
    // only delays the end of the process.
    static auto* slot = new ModelSlot();
    return *slot;
}

void LoadedModel::install(llama_model_ptr loaded, const ChatModelDevice& device) {
    contexts.reset();
    model = std::move(loaded);
    record_chat_model_device(device);
}

void LoadedModel::unload() {
    contexts.reset();
    model.reset();
    record_chat_model_device(std::nullopt);
}

Result<void> unload_chat_model(const std::function<void()>& while_locked) {
    return chat_model_slot().with_loaded([&](LoadedModel& held) {
        held.unload();
        if (while_locked) while_locked();
    });
}

}  // namespace quillon::llama_runtime
