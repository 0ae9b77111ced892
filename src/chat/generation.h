#pragma once

// One answer to a conversation: the chat model is made sure of, held for the
// whole request, given the assembled prompt, and sampled token by token. Each
// piece of text goes to the interface as a "generation-token" event the
// moment it is complete; the whole text is the result.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_services.h"
#include "common/result.h"
#include "models/model_services.h"
#include "rag/retrieval.h"
#include "storage/records.h"

namespace quillon::chat {

inline constexpr std::string_view kGenerationTokenEvent = "generation-token";
// Sent while a request prepares its answer, before the first piece:
// {"stage":"rewrite"}, {"stage":"search"}, then {"stage":"prompt","done":D,
// "total":T} as the prompt's T tokens are evaluated (D of them in the
// context's memory, reused ones included), at least every
// kPromptChunkTokens tokens.
inline constexpr std::string_view kGenerationProgressEvent = "generation-progress";
// Sent once per request that searches the corpus, after the search and
// before the prompt is evaluated: the passages put into the prompt, in its
// order: first the person's documents' passages as
// [{"attachment":"…","name":"…","page":N,"passage":P}], then the corpus's as
// [{"document":N,"title":"…","heading":"…","passage":P}]; [] when none was
// found.
inline constexpr std::string_view kGenerationSourcesEvent = "generation-sources";
// Sent after the sources when the request was made smaller to fit the
// model's training context: {"passages":K,"found":F,"maxTokens":M,
// "requestedMaxTokens":R}, K of the F passages found going into the prompt
// and the answer given at most M tokens instead of R.
inline constexpr std::string_view kGenerationShortenedEvent = "generation-shortened";
inline constexpr std::string_view kModelUnloadedDuringGeneration = "модель была выгружена во время генерации";
// llama.cpp kept no logits for the token to sample from (a fault of the
// context, not of the request).
inline constexpr std::string_view kNoLogits = "модель не вернула оценок для следующего токена";
// A request that does not fit the model's training context is made smaller:
// first its answer budget down to kShortAnswerTokens, then its passages one
// by one from the last, then its budget down to kMinimumAnswerTokens.
inline constexpr std::uint32_t kShortAnswerTokens = 384;
inline constexpr std::uint32_t kMinimumAnswerTokens = 128;
// The beginning of the error of a request whose prompt would not fit the
// model's training context even so: "{kRequestDoesNotFit}: {P} токенов
// беседы + {M} токенов ответа + 64 больше её контекста в {N} токенов", each
// count with its noun in the form Russian gives that number ("1 токен",
// "1024 токена").
inline constexpr std::string_view kRequestDoesNotFit = "Запрос не помещается в контекст модели";

struct GenerationRequest {
    std::vector<storage::ChatMessage> messages;  // oldest first
    std::uint32_t max_tokens = 0;
    std::optional<std::uint32_t> seed;            // none: greedy
    std::optional<std::string> assistant_id;      // the topic
    // The conversation, whose attached documents the answer draws on; none:
    // the corpus alone.
    std::optional<std::string> conversation;
};

// Finds the passages for the request's search queries (zero to three, in
// order) and gives at most three passages of the built-in corpus (their
// indices in rag::knowledge_index()), best first. Called with the chat
// model's lock held.
using PassageRetriever = std::function<std::vector<std::size_t>(const std::vector<std::string>& queries)>;

// Where the time of one request went until its first token, and how much it
// produced; filled in for whoever asks (the generation benchmark).
struct GenerationTimings {
    std::chrono::nanoseconds waiting_for_model{0};  // ensure_model_loaded and the lock
    std::chrono::nanoseconds search_queries{0};     // the rewrite of the question included
    std::chrono::nanoseconds retrieval{0};
    std::chrono::nanoseconds prompt_setup{0};       // profile, assembly, tokens
    std::chrono::nanoseconds prompt_evaluation{0};  // a fresh context when needed, the decodes of the prompt
    std::chrono::nanoseconds first_token{0};        // from the start of the request
    std::chrono::nanoseconds token_loop{0};         // every sampled token, the first included
    std::uint32_t prompt_tokens = 0;
    std::uint32_t reused_prompt_tokens = 0;  // found already evaluated in the kept context
    std::uint32_t sampled_tokens = 0;  // tokens decoded after the prompt
};

struct GenerationOptions {
    // Finds the passages for the request's search queries: the built-in
    // corpus by default. Without a retriever no search queries are made and
    // the prompt has no context block.
    PassageRetriever retrieve_passages = [](const std::vector<std::string>& queries) {
        return rag::retrieve_passage_indices(queries);
    };
    GenerationTimings* timings = nullptr;
    // Called as the question's rewrite begins (the tests' way to act during it).
    std::function<void()> rewrite_begins;
    // The request's cancel ticket (AppState), taken when the request arrived;
    // none: one is taken when generation starts.
    std::optional<std::uint64_t> cancel_ticket;
};

// The whole generation on the calling thread, which must be allowed to block
// (it waits for the model, possibly through a first-run download). A cancel
// that covers the request's ticket stops it at any stage, within one
// micro-batch of the work under way (the rewrite, the prompt evaluation, the
// token loop), and the text so far is the result: empty before the first
// piece. The prompt is evaluated in the model's kept answer context, reusing
// the longest prefix it already holds. Fails with the texts of the model
// operations, kRequestDoesNotFit, kModelUnloadedDuringGeneration, or the
// model slot's poisoned lock.
Result<std::string> generate_answer(const ChatServices& services, const GenerationRequest& request,
                                    const GenerationOptions& options = {});

// The part of generate_answer after the model has been made sure of: takes
// the model slot's lock for the whole generation and fails with
// kModelUnloadedDuringGeneration when the slot is empty by then.
Result<std::string> generate_with_loaded_model(const models::ModelServices& services,
                                               const GenerationRequest& request, const GenerationOptions& options = {});

// Answers prepared while the person types. Each preparation takes a turn when
// it is asked for (on the thread that dispatches commands), so that a later
// one supersedes it even before either runs.
std::uint64_t begin_answer_preparation();

// Everything generate_answer does before its first token, for the same
// request, into the same kept contexts, with no event: the rewrite (kept with
// the question it read), the search, the prompt's evaluation. A generate_answer
// with the same request then evaluates only its last token; one with another
// request reuses what matches. Gives way to everything, within one
// micro-batch of the work under way: a newer turn, an answer, a cancel, and
// whoever waits for the model slot (reload, update, import, load); what it
// evaluated by then stays usable. Its rewrite gives way to an answer only
// when the answer's question is another: an answer to the same question
// waits for the rewrite and takes it over. Does nothing while an answer is written or
// when no model is loaded (it never loads one). Fails only with what the
// prompt's evaluation fails with (kRequestDoesNotFit included), which the
// request's generate_answer will say again.
Result<void> prepare_answer(const ChatServices& services, const GenerationRequest& request, std::uint64_t turn,
                            const GenerationOptions& options = {});

}  // namespace quillon::chat
