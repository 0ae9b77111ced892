#pragma once

// The texts retrieval searches with for one request: the user's latest
// message as typed; for a short latest message after an earlier one, the two
// together; and the model's own rewrite of the latest message into a short
// search query. Called with the chat model's lock held.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <llama.h>

#include "llama_runtime/kept_context.h"
#include "llama_runtime/prompt_segment.h"
#include "storage/records.h"

namespace quillon::chat {

// A latest message of at most this many characters is joined with the
// message before it.
inline constexpr std::size_t kShortQuestionCharacters = 59;
// The rewrite stops after this many tokens.
inline constexpr int kRewriteMaxTokens = 64;
// The rewrite reads at most this many characters of the question: its end,
// where a question put after a pasted text usually stands. Its cost then
// stays that of a typed question however long the message is; retrieval and
// the answer's prompt still get the whole message.
inline constexpr std::size_t kRewriteQuestionCharacters = 1500;
// Room in the rewrite's context beyond its prompt.
inline constexpr std::uint32_t kRewriteContextSlack = 80;

// Turns the latest question into a search query, or gives nothing.
using QueryRewriter = std::function<std::optional<std::string>(std::string_view question)>;

// The part of question the rewrite reads: the whole question up to
// kRewriteQuestionCharacters characters; of a longer one its last characters,
// from the first word that begins within them.
std::string_view rewrite_part(std::string_view question);

// Zero to three queries, in the order made; none when no message has the
// role "user", and then rewrite is not called, else it is given
// rewrite_part of the latest message. Never fails: a failed rewrite
// only adds no query.
std::vector<std::string> prepare_search_queries(const std::vector<storage::ChatMessage>& messages,
                                                const QueryRewriter& rewrite);
// The same with rewrite_query in a context of its own.
std::vector<std::string> prepare_search_queries(llama_model* model, const std::vector<storage::ChatMessage>& messages);

// The ChatML prompt of the rewrite: our instruction as the system turn, the
// question as the user's (plain text, so a marker in it stays text), an open
// assistant turn.
std::vector<llama_runtime::PromptSegment> rewrite_prompt(std::string_view question);

// The model's greedy rewrite of question into a search query, at most 64
// tokens; none on any failure (the text collected so far is discarded), when
// stopped, or when the rewrite's prompt and its room do not fit the model's
// training length. Evaluates in kept, reusing what it holds of an earlier
// rewrite's prompt.
std::optional<std::string> rewrite_query(llama_model* model, llama_runtime::KeptContext& kept, std::string_view question,
                                         const llama_runtime::StopCheck& stop = {});
// The same in a context made for this rewrite alone.
std::optional<std::string> rewrite_query(llama_model* model, std::string_view question);

// The beginning every rewrite's prompt shares, up to the question.
std::vector<llama_runtime::PromptSegment> rewrite_prompt_beginning();

}  // namespace quillon::chat
