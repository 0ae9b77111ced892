#pragma once

// ggml's compute backends. The program's build has them as modules in
// lib/<identifier>/ beside the executable's bin/ folder: one CPU module per
// x86-64 level (ggml picks the best this processor runs) and, where built,
// the Vulkan module, which loads only where a Vulkan loader is installed and
// offers only the devices its drivers report. A build for the build
// machine's processor alone has its backends linked in and nothing to load.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace quillon::llama_runtime {

// Where the modules are looked for: <executable>/../lib/<identifier>.
std::filesystem::path backend_module_dir();

// Loads every backend module of backend_module_dir(), once per process, before
// llama.cpp is initialised. Fails when no CPU backend could be loaded: the
// modules are missing, or none of them runs on this processor.
Result<void> load_compute_backends();

// The CPU module in use ("haswell", "zen4", …), or "native" for CPU code
// built into libggml for the build machine alone; empty before
// load_compute_backends.
std::string cpu_backend_variant();

// A device that holds memory of its own to offload model layers to.
struct OffloadDevice {
    std::string name;         // the backend's device name, e.g. "Vulkan0"
    std::string description;  // what the driver calls it, e.g. "AMD Radeon RX 6600"

    bool operator==(const OffloadDevice&) const = default;
};

// The device llama.cpp offloads a model's layers to by default: the first
// GPU, or the first integrated one when there is no discrete GPU. None on a
// machine without a usable GPU.
std::optional<OffloadDevice> default_offload_device();

}  // namespace quillon::llama_runtime
