// make-tiny-model OUTPUT.gguf [--seed N] [--large]
//
// Writes a generated chat model for manual runs and benchmarks: the tiny test
// model by default, the benchmark-sized one with --large.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "support/tiny_model.h"

namespace {

constexpr const char* kUsage = "usage: make-tiny-model OUTPUT.gguf [--seed N] [--large]\n";

std::optional<std::uint32_t> parse_seed(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> output;
    std::uint32_t seed = 1;
    bool large = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--large") {
            large = true;
        } else if (arg == "--seed") {
            const auto value = i + 1 < argc ? parse_seed(argv[i + 1]) : std::nullopt;
            if (!value) {
                std::fprintf(stderr, "make-tiny-model: --seed needs a number from 0 to 4294967295\n%s", kUsage);
                return 2;
            }
            seed = *value;
            ++i;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.starts_with("-") || output) {
            std::fprintf(stderr, "make-tiny-model: unexpected argument '%s'\n%s", argv[i], kUsage);
            return 2;
        } else {
            output = std::string(arg);
        }
    }
    if (!output) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    quillon::testing::TinyModelOptions options;
    options.seed = seed;
    const auto written = large ? quillon::testing::write_large_chat_model(*output, seed)
                               : quillon::testing::write_tiny_chat_model(*output, options);
    if (!written) {
        std::fprintf(stderr, "make-tiny-model: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
