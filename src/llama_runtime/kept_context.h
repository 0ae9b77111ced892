#pragma once

// A llama.cpp context kept between requests together with the tokens its
// memory holds, so that a new prompt evaluates only what differs from the
// one before: the longest common prefix of the two stays in the memory and
// the rest is removed and evaluated afresh, in chunks, each of which may be
// stopped. The owner holds the chat model's lock while it uses one, and frees
// it before the model.

#include <cstdint>
#include <functional>
#include <vector>

#include <llama-cpp.h>

#include "common/result.h"

namespace quillon::llama_runtime {

// Asked between chunks and, through llama.cpp's abort callback, while a
// chunk is computed; true ends the evaluation.
using StopCheck = std::function<bool()>;
// Told how many tokens of the prompt are in the memory: first what was
// reused, then after every chunk.
using ProgressSink = std::function<void(std::size_t done, std::size_t total)>;

enum class Evaluation { complete, stopped };

struct EvaluationHooks {
    StopCheck stop;          // may be empty
    ProgressSink progress;   // may be empty
};

// The size of a fresh kept context for a request of needed tokens: rounded
// up to a multiple of 2048, so that a conversation growing by a turn keeps
// its context (and its evaluated prefix) for a while, but never beyond the
// model's training length unless needed itself is.
std::uint32_t fresh_context_size(std::uint32_t needed, std::uint32_t training_length);

class KeptContext {
public:
    KeptContext() = default;
    KeptContext(KeptContext&&) = default;
    KeptContext& operator=(KeptContext&&) = default;

    // Makes the memory hold exactly prompt (not empty) in sequence 0 with the
    // logits of its last token ready for sampling. The context is kept when
    // it has room for min_size tokens; otherwise one of fresh_size (at least
    // min_size) replaces it and takes over the reused prefix. When stopped,
    // the memory keeps the chunks evaluated so far for the next call. Fails
    // with the texts of new_chat_context, batch_add and decode, after which
    // nothing is kept.
    Result<Evaluation> evaluate(llama_model* model, const std::vector<llama_token>& prompt, std::uint32_t min_size,
                                std::uint32_t fresh_size, const EvaluationHooks& hooks = {});

    // Evaluates one more token after what the memory holds, with its logits
    // wanted; on success it becomes part of what is kept. Same failures.
    Result<Evaluation> append(llama_token token, const StopCheck& stop = {});

    // The context, or null before the first evaluate and after a failure.
    llama_context* get() const { return m_context.get(); }
    // Where the logits of the last evaluated token are, for the sampler.
    std::int32_t logits_index() const { return m_logits_index; }
    // Tokens the last evaluate found already in the memory.
    std::size_t reused_tokens() const { return m_reused; }
    // The tokens the memory holds, in position order.
    const std::vector<llama_token>& tokens() const { return m_tokens; }

    // Frees the context; nothing is kept.
    void reset();

private:
    Result<Evaluation> decode_chunk(const llama_token* tokens, std::size_t count, bool last_wanted,
                                    const StopCheck& stop);
    // After an aborted decode: what llama.cpp kept of the batch.
    void keep_what_memory_holds();

    llama_context_ptr m_context;
    std::vector<llama_token> m_tokens;
    std::int32_t m_logits_index = -1;
    std::size_t m_reused = 0;
};

}  // namespace quillon::llama_runtime
