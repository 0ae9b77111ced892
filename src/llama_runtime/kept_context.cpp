#include "llama_runtime/kept_context.h"

#include <algorithm>

#include "llama_runtime/model_ops.h"

namespace quillon::llama_runtime {

namespace {

bool ask_stop(void* data) {
    const auto* stop = static_cast<const StopCheck*>(data);
    return (*stop)();
}

// Installs the stop check as the context's abort callback for one decode.
class AbortScope {
public:
    AbortScope(llama_context* context, const StopCheck& stop) : m_context(context) {
        if (stop) llama_set_abort_callback(m_context, ask_stop, const_cast<StopCheck*>(&stop));
    }
    ~AbortScope() { llama_set_abort_callback(m_context, nullptr, nullptr); }
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

private:
    llama_context* m_context;
};

constexpr std::int32_t kDecodeAborted = 2;

// Copies what the memory of `from` holds in sequence 0 into the empty
// memory of `to`; false when llama.cpp cannot.
bool copy_sequence(llama_context* from, llama_context* to) {
    std::vector<std::uint8_t> state(llama_state_seq_get_size(from, 0));
    if (state.empty() || llama_state_seq_get_data(from, state.data(), state.size(), 0) != state.size()) return false;
    return llama_state_seq_set_data(to, state.data(), state.size(), 0) != 0;
}

}  // namespace

std::uint32_t fresh_context_size(std::uint32_t needed, std::uint32_t training_length) {
    constexpr std::uint64_t kStep = 2048;
    const std::uint64_t rounded = (std::uint64_t{needed} + kStep - 1) / kStep * kStep;
    const std::uint64_t cap = std::max<std::uint64_t>(needed, training_length);
    return static_cast<std::uint32_t>(std::min(rounded, cap));
}

void KeptContext::reset() {
    m_context.reset();
    m_tokens.clear();
    m_logits_index = -1;
    m_reused = 0;
}

void KeptContext::keep_what_memory_holds() {
    const llama_pos last = llama_memory_seq_pos_max(llama_get_memory(m_context.get()), 0);
    m_tokens.resize(std::min(m_tokens.size(), static_cast<std::size_t>(std::max<llama_pos>(last + 1, 0))));
    m_logits_index = -1;
}

Result<Evaluation> KeptContext::decode_chunk(const llama_token* tokens, std::size_t count, bool last_wanted,
                                             const StopCheck& stop) {
    Batch batch(static_cast<std::int32_t>(count));
    const auto start = static_cast<llama_pos>(m_tokens.size());
    for (std::size_t i = 0; i < count; ++i) {
        auto added = batch_add(batch, tokens[i], start + static_cast<llama_pos>(i), last_wanted && i + 1 == count);
        if (!added) {
            reset();
            return Error{added.error()};
        }
    }
    // The tokens are counted as held before the decode, so that an abort
    // can cut them back to what llama.cpp actually kept.
    m_tokens.insert(m_tokens.end(), tokens, tokens + count);
    std::int32_t code = 0;
    {
        AbortScope abort(m_context.get(), stop);
        code = llama_decode(m_context.get(), batch.raw());
    }
    if (code == kDecodeAborted) {
        keep_what_memory_holds();
        return Evaluation::stopped;
    }
    if (code != 0) {
        reset();
        return Error{decode_error_text(code)};
    }
    m_logits_index = last_wanted ? static_cast<std::int32_t>(count) - 1 : -1;
    return Evaluation::complete;
}

Result<Evaluation> KeptContext::evaluate(llama_model* model, const std::vector<llama_token>& prompt,
                                         std::uint32_t min_size, std::uint32_t fresh_size,
                                         const EvaluationHooks& hooks) {
    m_reused = 0;
    if (prompt.empty()) return make_error("Decode Error -1: n_tokens == 0");
    // What the memory holds of this prompt. The last prompt token is
    // evaluated again even when it is held, because its logits are what the
    // sampler needs.
    std::size_t keep = 0;
    if (m_context) {
        const auto common = std::mismatch(m_tokens.begin(), m_tokens.end(), prompt.begin(), prompt.end());
        keep = std::min<std::size_t>(common.first - m_tokens.begin(), prompt.size() - 1);
        // A sequence whose tail cannot be removed (recurrent memories) is
        // started over.
        if (!llama_memory_seq_rm(llama_get_memory(m_context.get()), 0, static_cast<llama_pos>(keep), -1)) {
            llama_memory_clear(llama_get_memory(m_context.get()), true);
            keep = 0;
        }
        m_tokens.resize(keep);
    }
    if (!m_context || llama_n_ctx(m_context.get()) < min_size) {
        auto context = new_chat_context(model, std::max(min_size, fresh_size));
        if (!context) {
            reset();
            return Error{context.error()};
        }
        // A conversation that outgrew its context takes the prefix along.
        if (keep > 0 && !copy_sequence(m_context.get(), context->get())) keep = 0;
        m_context = std::move(*context);
        m_tokens.resize(keep);
    }
    m_reused = keep;
    m_logits_index = -1;

    if (hooks.progress) hooks.progress(m_tokens.size(), prompt.size());
    while (m_tokens.size() < prompt.size()) {
        if (hooks.stop && hooks.stop()) return Evaluation::stopped;
        const std::size_t count = std::min<std::size_t>(kPromptChunkTokens, prompt.size() - m_tokens.size());
        const bool last = m_tokens.size() + count == prompt.size();
        auto decoded = decode_chunk(prompt.data() + m_tokens.size(), count, last, hooks.stop);
        if (!decoded) return decoded;
        if (*decoded == Evaluation::stopped) return Evaluation::stopped;
        if (hooks.progress) hooks.progress(m_tokens.size(), prompt.size());
    }
    return Evaluation::complete;
}

Result<Evaluation> KeptContext::append(llama_token token, const StopCheck& stop) {
    if (!m_context) return make_error("null reference from llama.cpp");
    return decode_chunk(&token, 1, /*last_wanted=*/true, stop);
}

}  // namespace quillon::llama_runtime
