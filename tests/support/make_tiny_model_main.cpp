// make-tiny-model OUTPUT.gguf [--seed N] [--large | --qwen2 tiny|3b|7b [--vocab FILE]]
//
// Writes a generated chat model for manual runs and benchmarks: the tiny test
// model by default, the benchmark-sized one with --large, a qwen2 model of a
// real shape with the real Qwen2 tokenizer with --qwen2 (F16; quantize it
// with llama-quantize).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "support/qwen2_model.h"
#include "support/tiny_model.h"

namespace {

constexpr const char* kUsage =
    "usage: make-tiny-model OUTPUT.gguf [--seed N] [--large | --qwen2 tiny|3b|7b [--vocab FILE]]\n";

// The whole text must be a decimal number that fits 32 bits: 12x stops early at the x, 4294967296
// is out of range, and from_chars accepts no plus sign or leading space.
std::optional<std::uint32_t> parse_seed(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Exit status 2 means a wrong command line, 1 a model that could not be written, and 0 success or
// a request for help.
int main(int argc, char** argv) {
    std::optional<std::string> output;
    std::uint32_t seed = 1;
    bool large = false;
    std::optional<quillon::testing::Qwen2Shape> qwen2;
    std::string vocabulary = quillon::testing::qwen2_vocabulary_file();

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--large") {
            large = true;
        } else if (arg == "--seed") {
            // The bounds check comes first because argv[argc] is null. A missing value and a
            // malformed one both end up as nullopt and share one message.
            const auto value = i + 1 < argc ? parse_seed(argv[i + 1]) : std::nullopt;
            if (!value) {
                std::fprintf(stderr, "make-tiny-model: --seed needs a number from 0 to 4294967295\n%s", kUsage);
                return 2;
            }
            seed = *value;
            ++i;
        } else if (arg == "--qwen2") {
            qwen2 = i + 1 < argc ? quillon::testing::parse_qwen2_shape(argv[i + 1]) : std::nullopt;
            if (!qwen2) {
                std::fprintf(stderr, "make-tiny-model: --qwen2 needs tiny, 3b or 7b\n%s", kUsage);
                return 2;
            }
            ++i;
        } else if (arg == "--vocab" && i + 1 < argc) {
            // When --vocab is the last argument this branch is not taken, and it is reported as
            // unexpected below.
            vocabulary = argv[++i];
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
    // Checked after the loop, so --large and --qwen2 exclude each other in either order.
    if (!output || (large && qwen2)) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    quillon::testing::TinyModelOptions options;
    options.seed = seed;
    // At most one of qwen2 and large is set by now, so the order of these tests does not matter.
    // The vocabulary is used only for a qwen2 model; with the other two, --vocab has no effect.
    const auto written = qwen2   ? quillon::testing::write_qwen2_chat_model(*output, *qwen2, seed, vocabulary)
                         : large ? quillon::testing::write_large_chat_model(*output, seed)
                                 : quillon::testing::write_tiny_chat_model(*output, options);
    if (!written) {
        std::fprintf(stderr, "make-tiny-model: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
