#pragma once

// The operations generation and query rewriting drive llama.cpp through, on
// the model held in the model slot. The caller holds the slot's lock while it
// uses them and the model they return things for. Each gives its result or a
// fixed error text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <llama-cpp.h>

#include "common/result.h"
#include "llama_runtime/prompt_segment.h"
#include "llama_runtime/utf8_stream_decoder.h"

namespace quillon::llama_runtime {

// The text's tokens, without a beginning-of-sequence token; with specials
// parsed, special-token texts such as "<|im_start|>" become their special
// tokens, otherwise they are ordinary text. A NUL byte fails with "nul byte
// found in provided data at position: {position}".
Result<std::vector<llama_token>> tokenize_text(const llama_model* model, std::string_view text,
                                               SpecialTokens specials = SpecialTokens::parsed);

// The prompt's tokens: each segment tokenized as its specials say, in order,
// neighbours of the same kind together. llama.cpp tokenizes the text between
// two special tokens as one piece, so segments whose boundaries sit next to a
// marker give exactly the tokens of the whole text parsed at once (when no
// plain segment holds a marker). Fails as tokenize_text, the position being
// within the failing piece.
Result<std::vector<llama_token>> tokenize_prompt(const llama_model* model, const std::vector<PromptSegment>& segments);

// Prompts of the kept chat contexts are evaluated at most this many tokens
// per decode. Every chunk is one micro-batch, a point where a stop is seen at
// once and progress is told.
inline constexpr std::uint32_t kPromptChunkTokens = 256;

// The parameters of a kept chat context of n tokens: decodes of up to
// kPromptChunkTokens, the inference threads, flash attention on.
llama_context_params chat_context_params(std::uint32_t n);
// A context with those parameters. Fails with "null reference from llama.cpp".
Result<llama_context_ptr> new_chat_context(llama_model* model, std::uint32_t n);

// A batch of at most a fixed number of token ids in sequence 0. Frees its
// arrays on every path.
class Batch {
public:
    explicit Batch(std::int32_t capacity);
    ~Batch();
    Batch(Batch&& other) noexcept;
    Batch& operator=(Batch&&) = delete;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    llama_batch& raw() { return m_batch; }
    std::int32_t capacity() const { return m_capacity; }
    std::int32_t size() const { return m_batch.n_tokens; }

private:
    llama_batch m_batch;
    std::int32_t m_capacity;
    bool m_owned = true;
};

// Appends token at position, marking whether its logits are wanted. Fails
// with "Insufficient Space of {capacity}" when the batch is full.
Result<void> batch_add(Batch& batch, llama_token token, llama_pos position, bool wants_logits);
void batch_clear(Batch& batch);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", or
// "Decode Error {code}: unknown".
Result<void> decode(llama_context* context, Batch& batch);
// The text decode fails with for a non-zero code of llama_decode.
std::string decode_error_text(std::int32_t code);

// The text of token (special tokens as their text) passed through the
// generation's decoder: possibly empty while a character is incomplete.
// Fails with "Unknown Token Type" for an id outside the vocabulary, or
// "Insufficient Buffer Space {size}".
Result<std::string> token_to_text(const llama_model* model, llama_token token, Utf8StreamDecoder& decoder);

// True when token ends the model's turn.
bool is_end_of_generation(const llama_model* model, llama_token token);

}  // namespace quillon::llama_runtime
