#include "chat/generation.h"

#include <limits>

#include <llama-cpp.h>
#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "chat/backend.h"
#include "chat/model_loader.h"
#include "chat/model_ops.h"
#include "chat/model_slot.h"
#include "chat/prompt.h"
#include "chat/prompt_profile.h"
#include "chat/sampler_chain.h"
#include "chat/search_queries.h"

namespace quillon::chat {

namespace {

using Clock = std::chrono::steady_clock;

// Room for the prompt, the whole budget and a little more; never below 2048
// tokens. Positions and batch sizes are 32-bit signed in llama.cpp, so a size
// beyond that is refused here rather than wrapped into a small context.
constexpr std::uint64_t kContextSlack = 64;
constexpr std::uint64_t kMinimumContext = 2048;

Result<std::uint32_t> context_size(std::size_t prompt_tokens, std::uint32_t max_tokens) {
    const std::uint64_t wanted = std::uint64_t{prompt_tokens} + max_tokens + kContextSlack;
    if (wanted > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return make_error("запрос не помещается в контекст модели: " + std::to_string(prompt_tokens) +
                          " токенов беседы и " + std::to_string(max_tokens) + " токенов ответа");
    return static_cast<std::uint32_t>(std::max(wanted, kMinimumContext));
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

// Everything after the model is ours: the prompt, its evaluation in a fresh
// context, and the token loop. The context, batch and sampler chain are freed
// when this returns, on every path.
Result<std::string> generate_with_model(const shell::AppHandle& app, llama_model* model,
                                        const GenerationRequest& request, const GenerationOptions& options,
                                        Stopwatch& stopwatch) {
    std::optional<std::string> context;
    if (options.retrieve_passages) {
        const auto queries = prepare_search_queries(model, request.messages);
        stopwatch.lap(&GenerationTimings::search_queries);
        context = join_passages(options.retrieve_passages(queries));
        stopwatch.lap(&GenerationTimings::retrieval);
    }
    const auto prompt = build_prompt(request.messages, request.assistant_id, context, load_prompt_profile(app));

    auto tokens = tokenize_prompt(model, build_prompt_segments(request.messages, request.assistant_id, context, load_prompt_profile(app)));
    if (!tokens) return Error{tokens.error()};
    const std::size_t prompt_tokens = tokens->size();
    auto size = context_size(prompt_tokens, request.max_tokens);
    if (!size) return Error{size.error()};
    auto prepared = new_prompt_context(model, *tokens, *size);
    if (!prepared) return Error{prepared.error()};
    llama_context* ctx = prepared->context.get();
    Batch& batch = prepared->batch;
    if (auto* timings = stopwatch.timings()) timings->prompt_tokens = static_cast<std::uint32_t>(prompt_tokens);
    stopwatch.lap(&GenerationTimings::prompt_setup);
    if (auto decoded = decode(ctx, batch); !decoded) return Error{decoded.error()};
    stopwatch.lap(&GenerationTimings::prompt_evaluation);

    llama_sampler_ptr chain = new_sampler_chain(model, request.seed);
    const auto& state = app.state<app::AppState>();
    Utf8StreamDecoder decoder;
    std::string output;
    auto position = static_cast<llama_pos>(prompt_tokens);
    auto logits_index = static_cast<std::int32_t>(prompt_tokens) - 1;
    for (std::uint32_t budget = request.max_tokens; budget > 0; --budget) {
        if (state.cancel_requested()) break;
        const llama_token token = llama_sampler_sample(chain.get(), ctx, logits_index);
        // Sampling has recorded the token once already; recording it again
        // doubles its weight in the repetition and DRY histories, which keeps
        // a small model from looping.
        llama_sampler_accept(chain.get(), token);
        if (is_end_of_generation(model, token)) break;
        auto piece = token_to_text(model, token, decoder);
        if (!piece) return Error{piece.error()};
        if (!piece->empty()) {
            app.emit(kGenerationTokenEvent, nlohmann::json(*piece).dump());
            output += *piece;
        }
        stopwatch.mark_first_token();
        if (auto decoded = decode_next_token(ctx, batch, token, position); !decoded) return Error{decoded.error()};
        if (auto* timings = stopwatch.timings()) ++timings->sampled_tokens;
        logits_index = 0;
        ++position;
    }
    stopwatch.lap(&GenerationTimings::token_loop);
    // An incomplete character still held by the decoder is dropped.
    return output;
}

Result<std::string> generate_with_loaded_model(const shell::AppHandle& app, const GenerationRequest& request,
                                               const GenerationOptions& options, Stopwatch& stopwatch) {
    if (!backend_ready()) return make_error(kBackendMissing);
    auto outcome = chat_model_slot().with_locked([&](llama_model_ptr& slot) -> Result<std::string> {
        stopwatch.lap(&GenerationTimings::waiting_for_model);
        // reload_model or update_model may have freed it between the load
        // and this lock.
        if (!slot) return make_error(std::string(kModelUnloadedDuringGeneration));
        return generate_with_model(app, slot.get(), request, options, stopwatch);
    });
    if (!outcome) return Error{outcome.error()};
    return std::move(*outcome);
}

}  // namespace

Result<std::string> generate_answer(const shell::AppHandle& app, const GenerationRequest& request,
                                    const GenerationOptions& options) {
    // A cancel aimed at an earlier request must not stop this one.
    app.state<app::AppState>().clear_cancel();
    Stopwatch stopwatch(options.timings);
    if (auto loaded = ensure_model_loaded(app); !loaded) return Error{loaded.error()};
    return generate_with_loaded_model(app, request, options, stopwatch);
}

Result<std::string> generate_with_loaded_model(const shell::AppHandle& app, const GenerationRequest& request,
                                               const GenerationOptions& options) {
    Stopwatch stopwatch(options.timings);
    return generate_with_loaded_model(app, request, options, stopwatch);
}

}  // namespace quillon::chat
