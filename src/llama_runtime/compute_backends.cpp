/*
 * Loads ggml's backend modules from a folder found relative to the running executable, then
 * answers questions from ggml's registry of backends and devices. The load runs once and its
 * outcome is stored, so later calls return the same success or failure without trying again. The
 * variant and device queries read the registry as it stands and do not trigger the load, so they
 * belong after it.
 */
#include "llama_runtime/compute_backends.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include <ggml-backend.h>

namespace quillon::llama_runtime {

namespace {

std::once_flag g_load_once;
Result<void> g_load_result = make_error("compute backends not loaded");

std::filesystem::path executable_dir() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path();
}

ggml_backend_dev_t first_device_of(enum ggml_backend_dev_type type) {
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        if (ggml_backend_dev_type(device) == type) return device;
    }
    return nullptr;
}

#ifdef GGML_BACKEND_DL
// The file a loaded module came from, found through one of its functions:
// ggml keeps no record of which variant it chose.
std::string module_file_of(ggml_backend_reg_t reg) {
    // The function is never called; its address alone lets dladdr name the shared object that
    // contains it.
    void* function = ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features");
    Dl_info info{};
    if (!function || dladdr(function, &info) == 0 || !info.dli_fname) return {};
    return std::filesystem::path(info.dli_fname).filename().string();
}
#endif

}  // namespace

std::filesystem::path backend_module_dir() {
    return (executable_dir().parent_path() / QUILLON_BACKEND_MODULE_SUBDIR).lexically_normal();
}

Result<void> load_compute_backends() {
    std::call_once(g_load_once, [] {
#ifdef GGML_BACKEND_DL
        const auto dir = backend_module_dir();
        ggml_backend_load_all_from_path(dir.c_str());
        // The loader reports nothing back, so success is judged by whether a CPU device is
        // registered afterwards. A GPU module that did not load is no failure.
        if (!first_device_of(GGML_BACKEND_DEVICE_TYPE_CPU)) {
            g_load_result = make_error("no CPU compute module for this processor in " + dir.string());
            return;
        }
#endif
        g_load_result = {};
    });
    return g_load_result;
}

std::string cpu_backend_variant() {
#ifdef GGML_BACKEND_DL
    ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
    if (!reg) return {};
    // libggml-cpu-<variant>.so, or libggml-cpu.so for a single native module.
    const std::string file = module_file_of(reg);
    const std::string prefix = "libggml-cpu-";
    const std::string suffix = ".so";
    // The size test demands at least one character between prefix and suffix. libggml-cpu-zen4.so
    // has 19 characters, and taking off 12 and 3 leaves the 4 of "zen4"; libggml-cpu.so lacks the
    // second dash and falls through, as does an empty name.
    if (file.size() > prefix.size() + suffix.size() && file.starts_with(prefix) && file.ends_with(suffix))
        return file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
    return "native";
#else
    // Built into libggml, for the build machine's processor.
    return "native";
#endif
}

std::optional<OffloadDevice> default_offload_device() {
    ggml_backend_dev_t device = first_device_of(GGML_BACKEND_DEVICE_TYPE_GPU);
    if (!device) device = first_device_of(GGML_BACKEND_DEVICE_TYPE_IGPU);
    if (!device) return std::nullopt;
    return OffloadDevice{ggml_backend_dev_name(device), ggml_backend_dev_description(device)};
}

}  // namespace quillon::llama_runtime
