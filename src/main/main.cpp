// The program's entry point: reads the few flags, then hands the process to
// the window shell.

#include <cstdio>
#include <cstring>

#include <llama.h>

#include "app/build_settings.h"
#include "main/run.h"

namespace {

void print_usage(std::FILE* out) {
    std::fprintf(out,
        "Usage: quillon-almanar [--automation] [--version]\n"
        "  --automation  allow WebKitWebDriver to drive the window (end-to-end tests)\n"
        "  --version     print the version and the inference backend's capabilities\n");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillon;
    auto mode = app::LaunchMode::Normal;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) {
            mode = app::LaunchMode::Automation;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\ninference: %s\n", app::kProductName, app::kVersion, llama_print_system_info());
            return 0;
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
