#pragma once

// Which device the loaded chat model computes on, for the settings view.
// A leaf lock of its own guards the record: it is held only to copy the
// value in or out, so reading it never waits for a generation.

#include <optional>

#include "llama_runtime/compute_backends.h"

namespace quillon::llama_runtime {

struct ChatModelDevice {
    // Set when the model's layers were offloaded to a GPU; empty when the
    // model runs on the processor.
    std::optional<OffloadDevice> gpu;

    bool operator==(const ChatModelDevice&) const = default;
};

// Recorded by the model loader after each successful load, forgotten
// (empty) when the model is unloaded.
void record_chat_model_device(std::optional<ChatModelDevice> device);

// The last recorded device; empty while no chat model is loaded.
std::optional<ChatModelDevice> chat_model_device();

}  // namespace quillon::llama_runtime
