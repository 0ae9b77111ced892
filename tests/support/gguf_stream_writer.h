#pragma once

// Writes a generated model's GGUF file without holding its weights: the
// metadata first, then each tensor's data at its offset, a few MB at a time.
// A model of several GB is written with a few MB of memory.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "gguf.h"

namespace quillon::testing {

// Writes n_elements values of the tensor's type to dst: the elements first to
// first + n_elements of the named tensor. Called for the weight matrices in
// file order, block by block, so a deterministic source gives a
// deterministic file.
using TensorFill =
    std::function<void(std::string_view tensor, std::size_t first, void* dst, std::size_t n_elements)>;

// Writes gguf's metadata and its declared tensors to path (overwriting it).
// Tensors named "*_norm.weight" (F32) are ones, since a random RMS-norm scale
// only shrinks the signal, and tensors named "*.bias" (F32) are zeros; fill
// gives every other tensor. On failure the half-written file is removed and
// the error is one line naming the call and the file, for example
// "write(/tmp/x/model.gguf): No space left on device".
Result<void> write_gguf_streamed(const std::filesystem::path& path, gguf_context* gguf, const TensorFill& fill);

}  // namespace quillon::testing
