/*
 * Carries text into llama.cpp and back: prompt segments become tokens, tokens go into a batch with
 * their positions, the batch is decoded in a chat context, and a token the model yields becomes
 * text through the stream decoder. The functions keep no state between calls; batch, context and
 * decoder belong to the caller. A batch is filled with batch_add, decoded, then emptied with
 * batch_clear before it is filled again. Failures reported by llama.cpp come back as Result errors
 * with a text.
 */
#include "llama_runtime/model_ops.h"

#include <algorithm>

#include "llama_runtime/inference_threads.h"

namespace quillon::llama_runtime {

Result<std::vector<llama_token>> tokenize_text(const llama_model* model, std::string_view text,
                                               SpecialTokens specials) {
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return make_error("nul byte found in provided data at position: " + std::to_string(nul));
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // A first guess of one token per two bytes, at least 8: a text of 100 bytes gets 50 slots, and
    // one that needs 70 takes the second pass below.
    std::vector<llama_token> tokens(std::max<std::size_t>(8, text.size() / 2));
    auto count = [&] {
        return llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                              static_cast<std::int32_t>(tokens.size()), /*add_special=*/false,
                              /*parse_special=*/specials == SpecialTokens::parsed);
    };
    std::int32_t n = count();
    // A negative count is the size needed, negated: -70 grows the buffer to 70 and the call is
    // repeated. Widening to 64 bits first keeps the negation from overflowing at the smallest
    // 32-bit value.
    if (n < 0) {
        tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
        n = count();
        if (n < 0) return make_error("tokenize: the text needs more than " + std::to_string(tokens.size()) + " tokens");
    }
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

namespace {

Result<llama_context_ptr> context_with(llama_model* model, const llama_context_params& params) {
    llama_context_ptr context(llama_init_from_model(model, params));
    if (!context) return make_error("null reference from llama.cpp");
    return context;
}

}  // namespace

Result<std::vector<llama_token>> tokenize_prompt(const llama_model* model, const std::vector<PromptSegment>& segments) {
    // A NUL byte is reported at its place in the whole prompt.
    std::size_t offset = 0;
    // All segments are checked before any is tokenized. With segments of 5 and 3 bytes, a NUL at
    // index 2 of the second is reported as position 7.
    for (const PromptSegment& segment : segments) {
        if (auto nul = segment.text.find('\0'); nul != std::string::npos)
            return make_error("nul byte found in provided data at position: " + std::to_string(offset + nul));
        offset += segment.text.size();
    }
    std::vector<llama_token> tokens;
    // Each round takes one run of equal kinds and jumps past it: parsed, plain, plain, parsed
    // gives three pieces.
    for (std::size_t first = 0; first < segments.size();) {
        // Neighbours of one kind are one piece: the BPE then sees the text
        // between two markers whole, as it would in the joined prompt.
        std::string piece = segments[first].text;
        std::size_t next = first + 1;
        while (next < segments.size() && segments[next].specials == segments[first].specials)
            piece += segments[next++].text;
        auto piece_tokens = tokenize_text(model, piece, segments[first].specials);
        if (!piece_tokens) return piece_tokens;
        tokens.insert(tokens.end(), piece_tokens->begin(), piece_tokens->end());
        first = next;
    }
    return tokens;
}

llama_context_params chat_context_params(std::uint32_t n) {
    llama_context_params params = llama_context_default_params();
    params.n_ctx = n;
    // A context smaller than a chunk limits the batch to itself: n of 100 gives 100, n of 2048
    // gives 256. The micro-batch has the same size, so llama.cpp need not split a full chunk.
    params.n_batch = std::min(n, kPromptChunkTokens);
    params.n_ubatch = params.n_batch;
    // llama.cpp uses the first count when it decodes a single token and the second for larger
    // batches.
    params.n_threads = generation_thread_count();
    params.n_threads_batch = inference_thread_count();
    params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
    return params;
}

Result<llama_context_ptr> new_chat_context(llama_model* model, std::uint32_t n) {
    return context_with(model, chat_context_params(n));
}

// The 0 asks for an array of token ids instead of embeddings, the 1 for room for one sequence id
// per token.
Batch::Batch(std::int32_t capacity) : m_batch(llama_batch_init(capacity, 0, 1)), m_capacity(capacity) {}

Batch::~Batch() {
    if (m_owned) llama_batch_free(m_batch);
}

// Both objects hold the same array pointers after the copy, so the source gives up ownership;
// otherwise the arrays would be freed twice.
Batch::Batch(Batch&& other) noexcept : m_batch(other.m_batch), m_capacity(other.m_capacity) {
    other.m_owned = false;
}

Result<void> batch_add(Batch& batch, llama_token token, llama_pos position, bool wants_logits) {
    llama_batch& raw = batch.raw();
    // The arrays of llama_batch carry no bounds of their own, so this check must come before the
    // writes.
    if (raw.n_tokens >= batch.capacity()) return make_error("Insufficient Space of " + std::to_string(batch.capacity()));
    const auto i = raw.n_tokens;
    raw.token[i] = token;
    raw.pos[i] = position;
    raw.n_seq_id[i] = 1;
    raw.seq_id[i][0] = 0;
    raw.logits[i] = wants_logits ? 1 : 0;
    ++raw.n_tokens;
    return {};
}

// Only the count goes back to 0; the arrays stay allocated and the next batch_add overwrites them
// from index 0.
void batch_clear(Batch& batch) { batch.raw().n_tokens = 0; }

std::string decode_error_text(std::int32_t code) {
    switch (code) {
        case 1:
            return "Decode Error 1: NoKvCacheSlot";
        case -1:
            return "Decode Error -1: n_tokens == 0";
        default:
            return "Decode Error " + std::to_string(code) + ": unknown";
    }
}

// The batch keeps its tokens whether this succeeds or fails, so the caller clears it before reuse.
Result<void> decode(llama_context* context, Batch& batch) {
    const std::int32_t code = llama_decode(context, batch.raw());
    if (code == 0) return {};
    return make_error(decode_error_text(code));
}

Result<std::string> token_to_text(const llama_model* model, llama_token token, Utf8StreamDecoder& decoder) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // llama.cpp looks the id up unchecked and would abort on one outside the
    // vocabulary.
    if (token < 0 || token >= llama_vocab_n_tokens(vocab)) return make_error("Unknown Token Type");
    std::string piece(8, '\0');
    auto render = [&] {
        return llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), /*lstrip=*/0,
                                    /*special=*/true);
    };
    std::int32_t size = render();
    // As in tokenize_text, a negative size is the room needed: -12 resizes the piece to 12 bytes.
    if (size < 0) {
        piece.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(size)));
        size = render();
        if (size < 0) return make_error("Insufficient Buffer Space " + std::to_string(size));
    }
    // Cuts the unused tail, whose zero bytes the decoder would otherwise pass on as characters.
    piece.resize(static_cast<std::size_t>(size));
    return decoder.feed(piece);
}

bool is_end_of_generation(const llama_model* model, llama_token token) {
    return llama_vocab_is_eog(llama_model_get_vocab(model), token);
}

}  // namespace quillon::llama_runtime
