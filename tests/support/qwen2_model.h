#pragma once

// Generated qwen2-architecture chat models with the real Qwen2 tokenizer: the
// shapes of the models our users run (about 3B and 7B parameters) for speed
// measurements, and a tiny one for tests of what a real tokenizer makes of
// our prompts. The weights are random, so the text is nonsense, but the cost
// of every token is the real model's and the prompt has the real token count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace quillon::testing {

enum class Qwen2Shape {
    tiny,    // n_embd 64, 2 layers, 4 / 2 heads, FFN 128, tied output: about 20 MB
    small,   // ~3B: n_embd 2048, 36 layers, 16 / 2 heads, FFN 11008, tied output: 3.1 B parameters
    medium,  // ~7B: n_embd 3584, 28 layers, 28 / 4 heads, FFN 18944, separate output: 7.6 B parameters
};

struct Qwen2Dimensions {
    std::uint32_t n_embd, n_layer, n_head, n_head_kv, n_ff;
    bool tied_output;  // the output projection is the token embedding
};

Qwen2Dimensions qwen2_dimensions(Qwen2Shape shape);

// "tiny", "3b" and "7b", the names of the command-line tools; none for any
// other text.
std::optional<Qwen2Shape> parse_qwen2_shape(std::string_view name);
std::string_view qwen2_shape_name(Qwen2Shape shape);

// The Qwen2 vocabulary file of the llama.cpp source tree we build on
// (models/ggml-vocab-qwen2.gguf): every tokenizer key, no tensors.
std::filesystem::path qwen2_vocabulary_file();

// Writes a qwen2 chat model of the shape: every "tokenizer.*" key of the
// vocabulary file copied as it is (so the vocabulary, merges, control tokens
// and chat template are the real model's), the architecture's
// hyper-parameters (context 32768, RoPE base 1e6, RMS epsilon 1e-6), F16
// matrices from a pool of random values made from the seed, F32 norms of
// ones, zero F32 biases on q, k and v. The file is written tensor by tensor,
// so memory stays at a few MB whatever the shape; the same arguments give a
// byte-identical file. On failure the error is one line naming the file, for
// example "read(/x/vocab.gguf): not a GGUF file", and no file is left.
Result<void> write_qwen2_chat_model(const std::filesystem::path& path, Qwen2Shape shape, std::uint32_t seed = 1,
                                    const std::filesystem::path& vocabulary = qwen2_vocabulary_file());

}  // namespace quillon::testing
