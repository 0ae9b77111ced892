#pragma once

// Models of a real shape for the benchmarks, made on demand and kept: the
// generated qwen2 model of a shape, quantized with llama.cpp's llama-quantize
// built from the same tree, cached in a folder the benchmark is given, so
// that a second run reuses it instead of spending a minute and a half making
// it again.

#include <cstdint>
#include <filesystem>

#include "common/result.h"
#include "support/qwen2_model.h"

namespace quillon::bench {

// The file name of the cached model: shape, seed and quantization, for
// example "quillon-qwen2-3b-seed1-Q4_K_M.gguf".
std::filesystem::path made_model_name(testing::Qwen2Shape shape, std::uint32_t seed);

// The Q4_K_M model of the shape in dir: the cached file when it is there,
// otherwise made now (the F16 file written beside it, quantized with
// `threads` threads, then removed; the result renamed into place only when
// complete, so an interrupted run leaves no file that a later one would take
// for the model). llama-quantize's messages go to log. Fails with the text of
// the writer, of llama-quantize (the end of its log), or of the rename.
Result<std::filesystem::path> made_qwen2_model(const std::filesystem::path& dir, testing::Qwen2Shape shape,
                                               std::uint32_t seed, int threads, const std::filesystem::path& log);

}  // namespace quillon::bench
