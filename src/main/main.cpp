// The program's entry point: reads the few flags, then hands the process to
// the window shell.

#include <cstdio>
#include <cstring>

#include <llama.h>

#include "app/build_settings.h"
#include "llama_runtime/backend.h"
#include "llama_runtime/compute_backends.h"
#include "main/run.h"

namespace quillon::main {
namespace {

void print_usage(std::FILE* out) {
    std::fprintf(out,
        "Usage: quillon-almanar [--automation] [--version]\n"
        "  --automation  allow WebKitWebDriver to drive the window (end-to-end tests)\n"
        "  --version     print the version and the inference backend's capabilities\n");
}

// The version, then what the model will compute on: the CPU module chosen
// for this processor with the features it uses, and the GPU, if any.
int print_version() {
    std::printf("%s %s\n", app::kProductName, app::kVersion);
    if (auto ready = llama_runtime::init_backend(); !ready) {
        std::printf("inference: unavailable: %s\n", ready.error().c_str());
        return 1;
    }
    std::printf("cpu variant: %s\n", llama_runtime::cpu_backend_variant().c_str());
    std::printf("inference: %s\n", llama_print_system_info());
    if (auto gpu = llama_runtime::default_offload_device())
        std::printf("gpu: %s (%s)\n", gpu->description.c_str(), gpu->name.c_str());
    else
        std::printf("gpu: none\n");
    return 0;
}

}  // namespace
}  // namespace quillon::main

int main(int argc, char** argv) {
    using quillon::main::LaunchMode;
    auto mode = LaunchMode::Normal;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            mode = LaunchMode::Automation;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            return quillon::main::print_version();
        } else if (std::strcmp(argv[i], "--help") == 0) {
            quillon::main::print_usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quillon-almanar: unknown argument %s\n", argv[i]);
            quillon::main::print_usage(stderr);
            return 2;
        }
    }
    quillon::main::run(mode);
}
