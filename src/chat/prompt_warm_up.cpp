#include "chat/prompt_warm_up.h"

#include <algorithm>

#include "chat/prompt.h"
#include "chat/search_queries.h"
#include "llama_runtime/model_ops.h"
#include "llama_runtime/model_slot.h"

namespace quillon::chat {

namespace {

// An answer needs at least this much room after the beginning.
constexpr std::uint64_t kWarmAnswerSlack = 2048;

// Evaluates text into kept unless kept already starts with it, in a context
// of at least context_tokens (within the model's training length) and room
// for slack tokens after the text; a beginning without that room is not
// worth keeping.
void warm(llama_model* model, llama_runtime::KeptContext& kept, const std::vector<llama_runtime::PromptSegment>& text, std::uint64_t context_tokens,
          std::uint64_t slack, const llama_runtime::StopCheck& stop) {
    auto tokens = llama_runtime::tokenize_prompt(model, text);
    if (!tokens || tokens->empty()) return;
    const auto& held = kept.tokens();
    if (held.size() >= tokens->size() && std::equal(tokens->begin(), tokens->end(), held.begin())) return;
    const std::int32_t trained = llama_model_n_ctx_train(model);
    if (trained <= 0 || tokens->size() + slack > static_cast<std::uint64_t>(trained)) return;
    const auto needed = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(context_tokens, tokens->size() + slack), trained));
    // Failures and stops only leave less to reuse.
    (void)kept.evaluate(model, *tokens, needed, llama_runtime::fresh_context_size(needed, static_cast<std::uint32_t>(trained)), {stop, {}});
}

}  // namespace

void warm_up_prompts(const app_state::AppState& state) {
    const std::uint64_t cancels_at_start = state.cancel_count();
    llama_runtime::ModelSlot& slot = llama_runtime::chat_model_slot();
    const llama_runtime::StopCheck stop = [&] { return slot.wanted() || state.cancel_count() != cancels_at_start; };
    (void)slot.with_loaded_in_background([&](llama_runtime::LoadedModel& held) {
        if (!held.model || stop()) return;
        llama_model* model = held.model.get();
        warm(model, held.contexts.rewrite, rewrite_prompt_beginning(), 0, kRewriteContextSlack, stop);
        if (stop()) return;
        warm(model, held.contexts.answer, prompt_beginning_with_context(std::nullopt), kWarmAnswerContextTokens, kWarmAnswerSlack, stop);
    });
}

void start_prompt_warm_up(const ChatServices& services) {
    services.run_blocking([state = services.models.state] { warm_up_prompts(*state); });
}

}  // namespace quillon::chat
