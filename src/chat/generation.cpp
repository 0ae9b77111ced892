#include "chat/generation.h"

#include <atomic>
#include <limits>

#include <llama-cpp.h>
#include <nlohmann/json.hpp>

#include "attachments/document_retrieval.h"
#include "chat/model_loader.h"
#include "chat/prompt.h"
#include "chat/prompt_profile.h"
#include "chat/sampler_chain.h"
#include "chat/search_queries.h"
#include "llama_runtime/backend.h"
#include "llama_runtime/generation_threads.h"
#include "llama_runtime/inference_threads.h"
#include "llama_runtime/kept_context.h"
#include "llama_runtime/model_ops.h"
#include "llama_runtime/model_slot.h"
#include "rag/embedding_engine.h"
#include "rag/knowledge_index.h"
#include "rag/reference.h"
#include "common/plural.h"

namespace quillon::chat {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the prompt, the whole budget and a little more; never below 2048
// tokens. A request beyond the model's training length is refused before any
// memory is taken for it: llama.cpp would otherwise allocate a context as
// large as asked, until the system ends the process.
constexpr std::uint64_t kContextSlack = 64;
constexpr std::uint64_t kMinimumContext = 2048;

// The model's training length; without one, no limit.
std::uint64_t context_limit(const llama_model* model) {
    const std::int32_t trained = llama_model_n_ctx_train(model);
    return trained > 0 ? static_cast<std::uint64_t>(trained)
                       : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

std::uint32_t context_size(std::size_t prompt_tokens, std::uint32_t max_tokens) {
    const std::uint64_t wanted = std::uint64_t{prompt_tokens} + max_tokens + kContextSlack;
    return static_cast<std::uint32_t>(std::max(wanted, kMinimumContext));
}

Error does_not_fit(std::size_t prompt_tokens, std::uint32_t max_tokens, std::uint64_t limit) {
    return make_error(std::string(kRequestDoesNotFit) + ": " + count_of(prompt_tokens, "токен", "токена", "токенов") +
                      " беседы + " + count_of(max_tokens, "токен", "токена", "токенов") + " ответа + " +
                      std::to_string(kContextSlack) + " больше её контекста в " +
                      count_of(limit, "токен", "токена", "токенов"));
}

// The prompt as it will be evaluated and the answer budget it leaves.
struct FittedPrompt {
    std::vector<llama_token> tokens;
    std::size_t passages = 0;  // the first this many of those found went in
    std::uint32_t max_tokens = 0;
};

// Makes the request fit the model it runs on: first a shorter answer (down
// to kShortAnswerTokens), then fewer passages (the last found goes first),
// then a shorter answer still (down to kMinimumAnswerTokens); refused only
// when even that does not fit. A model trained on 2,048 tokens cannot hold
// three passages and an answer of 1,024 tokens, and would otherwise answer
// nothing at all.
Result<FittedPrompt> fit_prompt(llama_model* model, const GenerationRequest& request,
                                const std::vector<std::string>& passages,
                                const std::optional<storage::UserProfile>& profile) {
    const std::uint64_t limit = context_limit(model);
    FittedPrompt fitted;
    fitted.passages = passages.size();
    fitted.max_tokens = request.max_tokens;
    for (;;) {
        const std::vector<std::string> kept(passages.begin(),
                                            passages.begin() + static_cast<std::ptrdiff_t>(fitted.passages));
        auto tokens = tokenize_prompt(
            model, build_prompt_segments(request.messages, request.assistant_id, join_passages(kept), profile));
        if (!tokens) return Error{tokens.error()};
        const std::uint64_t used = std::uint64_t{tokens->size()} + kContextSlack;
        const std::uint64_t room = used < limit ? limit - used : 0;
        const auto shorter = [&](std::uint32_t floor) {
            const std::uint64_t wanted = std::max<std::uint64_t>(floor, room);
            fitted.max_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(fitted.max_tokens, wanted));
        };
        if (fitted.max_tokens <= room) {
            fitted.tokens = std::move(*tokens);
            return fitted;
        }
        if (fitted.max_tokens > kShortAnswerTokens) {
            shorter(kShortAnswerTokens);
        } else if (fitted.passages > 0) {
            --fitted.passages;
        } else if (fitted.max_tokens > kMinimumAnswerTokens) {
            shorter(kMinimumAnswerTokens);
        } else {
            return does_not_fit(tokens->size(), fitted.max_tokens, limit);
        }
    }
}

void emit_shortened(const app_state::EventEmitter& emit, const GenerationRequest& request, std::size_t found,
                    const FittedPrompt& fitted) {
    if (fitted.passages == found && fitted.max_tokens == request.max_tokens) return;
    emit(kGenerationShortenedEvent, nlohmann::json{{"passages", fitted.passages},
                                                   {"found", found},
                                                   {"maxTokens", fitted.max_tokens},
                                                   {"requestedMaxTokens", request.max_tokens}}
                                        .dump());
}

class Stopwatch {
public:
    explicit Stopwatch(GenerationTimings* timings) : m_timings(timings) {}
    // Adds the time since the previous lap to field.
    void lap(std::chrono::nanoseconds GenerationTimings::*field) {
        const auto now = Clock::now();
        if (m_timings) m_timings->*field += now - m_last;
        m_last = now;
    }
    void mark_first_token() {
        if (m_timings && m_timings->first_token.count() == 0) m_timings->first_token = Clock::now() - m_start;
    }
    GenerationTimings* timings() const { return m_timings; }

private:
    GenerationTimings* m_timings;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_last = m_start;
};

void emit_stage(const app_state::EventEmitter& emit, const char* stage) {
    emit(kGenerationProgressEvent, nlohmann::json{{"stage", stage}}.dump());
}

void emit_prompt_progress(const app_state::EventEmitter& emit, std::size_t done, std::size_t total) {
    emit(kGenerationProgressEvent, nlohmann::json{{"stage", "prompt"}, {"done", done}, {"total", total}}.dump());
}

std::vector<std::string> passage_texts(const std::vector<std::size_t>& passages) {
    const auto& index = rag::knowledge_index();
    std::vector<std::string> texts;
    for (std::size_t passage : passages)
        if (passage < index.passages.size()) texts.push_back(index.passages[passage].text);
    return texts;
}

void emit_sources(const app_state::EventEmitter& emit, const std::vector<attachments::RetrievedDocumentPassage>& documents,
                  const std::vector<std::size_t>& passages) {
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& found : documents)
        sources.push_back({{"attachment", found.attachment},
                           {"name", found.name},
                           {"page", found.page},
                           {"passage", found.passage}});
    for (std::size_t passage : passages) {
        auto source = rag::passage_source(passage);
        if (!source) continue;
        sources.push_back({{"document", source->document},
                           {"title", source->title},
                           {"heading", source->heading},
                           {"passage", source->passage}});
    }
    emit(kGenerationSourcesEvent, sources.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Whether a request answers or only prepares its answer: a preparation does
// everything up to the token loop and tells the page nothing.
enum class Purpose { answer, preparation };

// Answers being written (generate_answer and generate_with_loaded_model
// count themselves while they run), and the latest preparation's turn: a
// preparation gives way as soon as either changes.
std::atomic<int> g_answers_writing{0};
std::atomic<std::uint64_t> g_latest_preparation{0};
// What the rewrite of the latest answer on its way reads (a hash of it; 0:
// none): a preparation that is rewriting the same finishes its rewrite for
// that answer instead of giving way in the middle of it.
std::atomic<std::size_t> g_answer_rewrite_text{0};

// The hash of what the request's rewrite reads, never 0; 0 without a question.
std::size_t rewrite_text_of(const GenerationRequest& request) {
    for (auto message = request.messages.rbegin(); message != request.messages.rend(); ++message)
        if (message->role == "user")
            return std::max<std::size_t>(1, std::hash<std::string_view>{}(rewrite_part(message->content)));
    return 0;
}

class AnswerWriting {
public:
    explicit AnswerWriting(const GenerationRequest& request) : m_rewrite_text(rewrite_text_of(request)) {
        g_answer_rewrite_text.store(m_rewrite_text, std::memory_order_relaxed);
        g_answers_writing.fetch_add(1, std::memory_order_relaxed);
    }
    ~AnswerWriting() {
        g_answers_writing.fetch_sub(1, std::memory_order_relaxed);
        std::size_t mine = m_rewrite_text;
        g_answer_rewrite_text.compare_exchange_strong(mine, 0, std::memory_order_relaxed);
    }
    AnswerWriting(const AnswerWriting&) = delete;
    AnswerWriting& operator=(const AnswerWriting&) = delete;

private:
    std::size_t m_rewrite_text;
};

// The thread counts of an answer's tokens: before each decode the answer
// context gets the count the choice makes, and the decode's time goes back
// to the choice. When the loop ends, for any reason, the usual count comes
// back (a prepared prompt's last token is read with it) and the end is
// marked for the measure of other work.
class ThreadsForTokens {
public:
    explicit ThreadsForTokens(llama_context* context)
        : m_context(context),
          m_choice(llama_runtime::generation_thread_count(), llama_runtime::inference_thread_count(),
                   llama_runtime::other_cores_of_late()),
          m_applied(llama_runtime::generation_thread_count()) {}
    ~ThreadsForTokens() {
        set_threads(llama_runtime::generation_thread_count());
        llama_runtime::mark_processor_times();
    }
    ThreadsForTokens(const ThreadsForTokens&) = delete;
    ThreadsForTokens& operator=(const ThreadsForTokens&) = delete;

    // Runs decode (one token's) on the chosen threads and times it.
    template <class Decode>
    auto decode(Decode&& decode) {
        set_threads(m_choice.threads());
        const auto began = std::chrono::steady_clock::now();
        auto decoded = decode();
        m_choice.token_took(std::chrono::steady_clock::now() - began);
        return decoded;
    }

private:
    void set_threads(std::int32_t threads) {
        if (threads == m_applied) return;
        m_applied = threads;
        llama_set_n_threads(m_context, threads, llama_runtime::inference_thread_count());
    }

    llama_context* m_context;
    llama_runtime::GenerationThreadChoice m_choice;
    std::int32_t m_applied;
};

// Everything after the model is ours: the search queries and passages, the
// prompt, its evaluation in the kept answer context, and the token loop. The
// sampler chain is freed when this returns, on every path; the context stays
// with the model for the next request, and so does a finished rewrite.
Result<std::string> generate_with_model(const models::ModelServices& services, const app_state::EventEmitter& emit,
                                        llama_runtime::LoadedModel& held, const GenerationRequest& request,
                                        const GenerationOptions& options, Stopwatch& stopwatch, const llama_runtime::StopCheck& stop,
                                        Purpose purpose, const llama_runtime::StopCheck& rewrite_stop) {
    llama_model* model = held.model.get();
    llama_runtime::mark_processor_times();
    std::vector<attachments::RetrievedDocumentPassage> documents;
    std::vector<std::size_t> found;
    if (options.retrieve_passages) {
        bool rewrite_taken_over = false;
        const auto queries = prepare_search_queries(request.messages, [&](std::string_view question) {
            auto& kept = held.contexts.last_rewrite;
            if (kept && kept->question == question) {
                rewrite_taken_over = true;
                return kept->result;
            }
            emit_stage(emit, "rewrite");
            if (options.rewrite_begins) options.rewrite_begins();
            auto result = rewrite_query(model, held.contexts.rewrite, question, rewrite_stop);
            // A stopped rewrite gives nothing, which is not its result.
            if (!rewrite_stop()) kept = llama_runtime::KeptRewrite{std::string(question), result};
            return result;
        });
        stopwatch.lap(&GenerationTimings::search_queries);
        if (stop()) return std::string();
        // The search takes milliseconds: after a rewrite taken over, the
        // page goes straight from its first line to the answer.
        if (!rewrite_taken_over) emit_stage(emit, "search");
        // The conversation's documents first: their passages take their
        // places from the corpus's.
        if (request.conversation) {
            const auto stored = attachments::load_documents(services.places.data_dir, *request.conversation);
            // By meaning too once the embedding model is there; a document
            // read before it loaded is embedded here, once.
            const attachments::DocumentMeaning meaning = attachments::document_meaning(
                services.places.data_dir, *request.conversation, stored.documents, queries, rag::embedding_engine(),
                stop);
            if (stop()) return std::string();
            documents = attachments::retrieve_document_passages(stored.documents, queries, rag::kRetrievedPassageCount,
                                                                meaning);
        }
        found = options.retrieve_passages(queries);
        // Only passages the corpus has; the retriever gives indices.
        std::erase_if(found, [](std::size_t passage) { return passage >= rag::knowledge_index().passages.size(); });
        if (found.size() + documents.size() > rag::kRetrievedPassageCount)
            found.resize(rag::kRetrievedPassageCount - std::min(documents.size(), rag::kRetrievedPassageCount));
        stopwatch.lap(&GenerationTimings::retrieval);
        if (stop()) return std::string();
    }
    // The documents' passages come first, so a prompt too long for the model
    // loses the corpus's passages before the person's own.
    std::vector<std::string> texts;
    for (const auto& document : documents) texts.push_back(document.text);
    for (std::string& text : passage_texts(found)) texts.push_back(std::move(text));
    const std::size_t found_count = texts.size();
    auto fitted = fit_prompt(model, request, texts, load_prompt_profile(services.places.data_dir));
    if (!fitted) return Error{fitted.error()};
    if (options.retrieve_passages) {
        const std::size_t kept_documents = std::min(documents.size(), fitted->passages);
        documents.erase(documents.begin() + static_cast<std::ptrdiff_t>(kept_documents), documents.end());
        found.resize(fitted->passages - kept_documents);
        emit_sources(emit, documents, found);
    }
    emit_shortened(emit, request, found_count, *fitted);
    const std::vector<llama_token>& tokens = fitted->tokens;
    const std::size_t prompt_tokens = tokens.size();
    const std::uint32_t size = context_size(prompt_tokens, fitted->max_tokens);

    if (auto* timings = stopwatch.timings()) timings->prompt_tokens = static_cast<std::uint32_t>(prompt_tokens);
    stopwatch.lap(&GenerationTimings::prompt_setup);

    llama_runtime::KeptContext& answer = held.contexts.answer;
    const auto training_length = static_cast<std::uint32_t>(std::max(0, llama_model_n_ctx_train(model)));
    // A prompt left with at most one chunk to read (a prepared one) is read
    // in a blink: no share of it is shown.
    std::optional<std::size_t> reused;
    const llama_runtime::ProgressSink progress = [&](std::size_t done, std::size_t total) {
        if (!reused) reused = done;
        if (total - *reused > llama_runtime::kPromptChunkTokens) emit_prompt_progress(emit, done, total);
    };
    auto evaluated = answer.evaluate(model, tokens, size, llama_runtime::fresh_context_size(size, training_length), {stop, progress});
    if (auto* timings = stopwatch.timings()) timings->reused_prompt_tokens = static_cast<std::uint32_t>(answer.reused_tokens());
    if (!evaluated) return Error{evaluated.error()};
    if (*evaluated == llama_runtime::Evaluation::stopped) return std::string();
    stopwatch.lap(&GenerationTimings::prompt_evaluation);
    if (purpose == Purpose::preparation) return std::string();

    AnswerSampler sampler(model, request.seed);
    llama_runtime::Utf8StreamDecoder decoder;
    std::string output;
    ThreadsForTokens threads(answer.get());
    for (std::uint32_t budget = fitted->max_tokens; budget > 0; --budget) {
        if (stop()) break;
        const float* logits = llama_get_logits_ith(answer.get(), answer.logits_index());
        if (!logits) return make_error(std::string(kNoLogits));
        const llama_token token = sampler.sample(logits);
        // Sampling has recorded the token once already; recording it again
        // doubles its weight in the repetition and DRY histories, which keeps
        // a small model from looping.
        sampler.accept(token);
        if (llama_runtime::is_end_of_generation(model, token)) break;
        auto piece = llama_runtime::token_to_text(model, token, decoder);
        if (!piece) return Error{piece.error()};
        if (!piece->empty()) {
            emit(kGenerationTokenEvent, nlohmann::json(*piece).dump());
            output += *piece;
        }
        stopwatch.mark_first_token();
        auto appended = threads.decode([&] { return answer.append(token, stop); });
        if (!appended) return Error{appended.error()};
        if (auto* timings = stopwatch.timings()) ++timings->sampled_tokens;
        if (*appended == llama_runtime::Evaluation::stopped) break;
    }
    stopwatch.lap(&GenerationTimings::token_loop);
    // An incomplete character still held by the decoder is dropped.
    return output;
}

Result<std::string> generate_with_loaded_model(const models::ModelServices& services,
                                               const GenerationRequest& request, const GenerationOptions& options,
                                               Stopwatch& stopwatch, const llama_runtime::StopCheck& stop) {
    if (!llama_runtime::backend_ready()) return make_error(llama_runtime::kBackendMissing);
    auto outcome = llama_runtime::chat_model_slot().with_loaded([&](llama_runtime::LoadedModel& held) -> Result<std::string> {
        stopwatch.lap(&GenerationTimings::waiting_for_model);
        // reload_model or update_model may have freed it between the load
        // and this lock.
        if (!held.model) return make_error(std::string(kModelUnloadedDuringGeneration));
        if (stop()) return std::string();
        return generate_with_model(services, services.emit, held, request, options, stopwatch, stop, Purpose::answer,
                                   stop);
    });
    if (!outcome) return Error{outcome.error()};
    return std::move(*outcome);
}

llama_runtime::StopCheck stop_for(const models::ModelServices& services, const GenerationOptions& options) {
    app_state::AppState& state = *services.state;
    const std::uint64_t ticket = options.cancel_ticket ? *options.cancel_ticket : state.issue_generation_ticket();
    return [&state, ticket] { return state.cancel_requested(ticket); };
}

}  // namespace

Result<std::string> generate_answer(const ChatServices& services, const GenerationRequest& request,
                                    const GenerationOptions& options) {
    const AnswerWriting writing(request);
    const llama_runtime::StopCheck stop = stop_for(services.models, options);
    Stopwatch stopwatch(options.timings);
    // A request stopped before it began neither loads nor downloads anything.
    if (stop()) return std::string();
    if (auto loaded = ensure_model_loaded(services); !loaded) return Error{loaded.error()};
    return generate_with_loaded_model(services.models, request, options, stopwatch, stop);
}

Result<std::string> generate_with_loaded_model(const models::ModelServices& services,
                                               const GenerationRequest& request, const GenerationOptions& options) {
    const AnswerWriting writing(request);
    const llama_runtime::StopCheck stop = stop_for(services, options);
    Stopwatch stopwatch(options.timings);
    return generate_with_loaded_model(services, request, options, stopwatch, stop);
}

std::uint64_t begin_answer_preparation() {
    return g_latest_preparation.fetch_add(1, std::memory_order_relaxed) + 1;
}

Result<void> prepare_answer(const ChatServices& services, const GenerationRequest& request, std::uint64_t turn,
                            const GenerationOptions& options) {
    if (!llama_runtime::backend_ready()) return {};
    const app_state::AppState& state = *services.models.state;
    llama_runtime::ModelSlot& slot = llama_runtime::chat_model_slot();
    const std::uint64_t cancels_at_start = state.cancel_count();
    // The warm-up's way of giving way, and besides it a newer preparation or
    // an answer on its way to the slot.
    const auto superseded = [&] {
        return g_latest_preparation.load(std::memory_order_relaxed) != turn || state.cancel_count() != cancels_at_start;
    };
    const llama_runtime::StopCheck stop = [&] {
        return superseded() || slot.wanted() || g_answers_writing.load(std::memory_order_relaxed) > 0;
    };
    // Its rewrite gives way likewise, but to an answer to the same question
    // only once done: that answer then takes the rewrite over instead of
    // beginning it again (it waits for the slot meanwhile, so a reload that
    // waits beside it waits for the rest of the rewrite too).
    const std::size_t rewrite_text = rewrite_text_of(request);
    const llama_runtime::StopCheck rewrite_stop = [&] {
        if (superseded()) return true;
        if (g_answers_writing.load(std::memory_order_relaxed) > 0)
            return g_answer_rewrite_text.load(std::memory_order_relaxed) != rewrite_text;
        return slot.wanted();
    };
    // While the model loads (a first-run download holds the slot for
    // minutes) a preparation would only wait on a pool thread.
    if (stop() || state.model_status().state != app_state::ModelStatus::State::Ready) return {};
    Stopwatch stopwatch(options.timings);
    const app_state::EventEmitter silent = [](std::string_view, std::string) {};
    auto outcome = slot.with_loaded_in_background([&](llama_runtime::LoadedModel& held) -> Result<void> {
        // Preparing never loads a model: that is the loader's work.
        if (!held.model || stop()) return {};
        auto prepared = generate_with_model(services.models, silent, held, request, options, stopwatch, stop,
                                            Purpose::preparation, rewrite_stop);
        if (!prepared) return Error{prepared.error()};
        return {};
    });
    if (!outcome) return Error{outcome.error()};
    return std::move(*outcome);
}

}  // namespace quillon::chat
