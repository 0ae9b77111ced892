#pragma once

// Generated llama-architecture chat models for tests and benchmarks: a tiny
// one that llama.cpp writes, loads and decodes in milliseconds, and a large
// one of a few hundred megabytes with the shape of a small real model.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"

namespace quillon::testing {

// Token ids of the generated vocabulary: 0..255 are the 256 byte tokens
// (GPT-2 byte-to-unicode spelling), then the chat markers, then one pad token
// "<|pad|>". The large model fills the rest of its vocabulary with ordinary
// tokens spelling " " and two or three Cyrillic letters: the tokenizer never
// produces them (there are no merges), generation does.
inline constexpr std::int32_t kTinyImStart = 256, kTinyImEnd = 257, kTinyThinkOpen = 258, kTinyThinkClose = 259;
inline constexpr std::int32_t kTinyPad = 260;
inline constexpr std::int32_t kTinyVocabSize = 261;

// One rule of a scripted model: whenever the last token is `after`, the
// model's clear favourite for the next one is `next`.
struct ScriptedStep {
    std::int32_t after;
    std::int32_t next;
};

// How the tiny model's two turn markers are spelled: as ChatML, which our
// prompts use, or under other names (same ids, still control tokens), for a
// chat model that does not speak ChatML.
enum class TinyChatMarkers { ChatMl, Other };
inline constexpr const char* kOtherTurnStart = "<|turn_start|>";
inline constexpr const char* kOtherTurnEnd = "<|turn_end|>";

struct TinyModelOptions {
    std::uint32_t seed = 1;  // weights are a deterministic function of the seed
    std::uint32_t n_embd = 64, n_layer = 2, n_head = 4, n_ff = 128, n_ctx_train = 32768;
    // When not empty, the model is scripted instead of random: its next token
    // depends only on the last one, following these rules (at most n_embd - 1
    // of them), and is `otherwise` after any token they do not name. Greedy
    // decoding then writes a known text, which lets tests aim at exact bytes
    // (a character split across tokens, a text longer than a limit) while
    // llama.cpp still runs every layer. Sampling with the generation's
    // temperature keeps the favourite too (its probability is above 0.999).
    std::vector<ScriptedStep> script;
    std::int32_t otherwise = kTinyImEnd;
    // A scripted model that never chooses "<|im_end|>" unless a rule asks for
    // it: its logit is below every other token's.
    bool never_ends = false;
    TinyChatMarkers markers = TinyChatMarkers::ChatMl;
};

// Writes a llama-architecture chat model with random F32 weights (uniform in
// ±0.1; 1-D norm weights are F32 ones; a separate output.weight), a gpt2
// tokenizer without merges whose vocabulary covers every byte plus
// "<|im_start|>", "<|im_end|>", "<think>", "</think>" as control tokens,
// eos = eot = "<|im_end|>", no BOS/EOS added, and a ChatML chat template
// (with markers = Other, the two turn markers and the template are spelled
// with kOtherTurnStart and kOtherTurnEnd instead).
// The same options give a byte-identical file. Overwrites path. On failure
// the error is one line naming the option or the file, for example
// "write(/tmp/x/model.gguf): No space left on device".
Result<void> write_tiny_chat_model(const std::filesystem::path& path, const TinyModelOptions& options = {});

// The benchmark model: n_embd 1024, 24 layers, 16 heads, n_ff 2816, a
// vocabulary padded to 32,000 tokens, F16 matrices (F32 norms), about 750 MB.
// The matrices are cut from a pool of random values made from the seed, and
// the file is written tensor by tensor, so memory use stays at a few MB.
// Same tokenizer, markers and error contract as write_tiny_chat_model.
Result<void> write_large_chat_model(const std::filesystem::path& path, std::uint32_t seed = 1);

}  // namespace quillon::testing
