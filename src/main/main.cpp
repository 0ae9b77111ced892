// The program's entry point: reads the few flags, then hands the process to
// the window shell.

#include <cstdio>
#include <cstring>

#include <llama.h>

#include "app/build_settings.h"
#include "llama_runtime/backend.h"
#include "llama_runtime/compute_backends.h"
#include "main/run.h"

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
    using namespace quillon;
    std::printf("%s %s\n", app::kProductName, app::kVersion);
    if (auto ready = chat::init_backend(); !ready) {
        std::printf("inference: unavailable: %s\n", ready.error().c_str());
        return 1;
    }
    std::printf("cpu variant: %s\n", chat::cpu_backend_variant().c_str());
    std::printf("inference: %s\n", llama_print_system_info());
    if (auto gpu = chat::default_offload_device())
        std::printf("gpu: %s (%s)\n", gpu->description.c_str(), gpu->name.c_str());
    else
        std::printf("gpu: none\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillon;
    auto mode = app::LaunchMode::Normal;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            mode = app::LaunchMode::Automation;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            return print_version();
        } else if (std::strcmp(argv[i], "--help") == 0) {
            print_usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "quillon-almanar: unknown argument %s\n", argv[i]);
            print_usage(stderr);
            return 2;
        }
    }
    app::run(mode);
}
