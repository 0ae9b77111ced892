#pragma once

// The one ChatML prompt of a request: the topic's system prompt, the common
// rules, the retrieved passages and the user's profile in the system turn,
// then the conversation's user and assistant turns, then an open assistant
// turn whose thinking block is already closed, so that the model answers at
// once. Message contents are inserted unchanged, but only our markers are
// tokenized as control tokens: the text of every turn (from the marker that
// opens it to the one that closes it: the role, and the system prompt or the
// message) is a plain segment, so a marker in a message or a profile value is
// ordinary text. Since llama.cpp tokenizes the text between two control tokens
// as one piece anyway, the tokens are those of the whole prompt parsed at once
// whenever nothing but our markers looks like one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llama_runtime/prompt_segment.h"
#include "storage/records.h"

namespace quillon::chat {

// The prompt as segments: the markers and the fixed text between them parsed,
// the text of each turn plain. "tax", "gov" and "finance" (byte for byte)
// select their system prompts; no topic or any other text selects the default
// one. Only messages whose role is exactly "user" or "assistant" are turns;
// any other role ("system", "System", "system\n", "tool") is left out, since
// the system turn is ours alone and a role is written into the prompt.
std::vector<llama_runtime::PromptSegment> build_prompt_segments(const std::vector<storage::ChatMessage>& messages,
                                                 const std::optional<std::string>& topic,
                                                 const std::optional<std::string>& context,
                                                 const std::optional<storage::UserProfile>& profile);

// The prompt's bytes: build_prompt_segments joined.
std::string build_prompt(const std::vector<storage::ChatMessage>& messages, const std::optional<std::string>& topic,
                         const std::optional<std::string>& context, const std::optional<storage::UserProfile>& profile);

// The beginning that every prompt of the topic with retrieved passages
// shares, up to the passages: the part a kept context can evaluate ahead of
// the question.
std::vector<llama_runtime::PromptSegment> prompt_beginning_with_context(const std::optional<std::string>& topic);

// The passages joined by "\n\n---\n\n", in the order given; none for none.
std::optional<std::string> join_passages(const std::vector<std::string>& passages);

}  // namespace quillon::chat
