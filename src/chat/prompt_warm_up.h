#pragma once

// Once the model is ready, the beginnings that every prompt shares are
// evaluated in the background into the kept contexts: the system turn of the
// default topic up to the retrieved passages, and the question rewrite's
// instruction. The first question after start then evaluates only what is
// its own. This work gives way to everything: a request for the model slot
// or a cancel ends it within one micro-batch, and what it has evaluated by
// then stays usable.

#include "app_state/app_state.h"
#include "chat/chat_services.h"

namespace quillon::chat {

// The size of the warmed answer context: the shared beginning, the passages,
// a conversation and an answer of usual length fit in it.
inline constexpr std::uint32_t kWarmAnswerContextTokens = 8192;

// Does the work on the calling thread, which may block on the model slot; a
// cancel in state ends it too.
void warm_up_prompts(const app_state::AppState& state);

// Starts warm_up_prompts on the pool for blocking work.
void start_prompt_warm_up(const ChatServices& services);

}  // namespace quillon::chat
