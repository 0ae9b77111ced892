#pragma once

// The one ChatML prompt of a request: the topic's system prompt, the common
// rules, the retrieved passages and the user's profile in the system turn,
// then the conversation, then an open assistant turn whose thinking block is
// already closed, so that the model answers at once. The result is tokenized
// with special-token parsing, so its markers become the model's control
// tokens; message contents are inserted unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace quillon::chat {

// "tax", "gov" and "finance" (byte for byte) select their system prompts;
// no topic or any other text selects the default one.
std::string build_prompt(const std::vector<storage::ChatMessage>& messages, const std::optional<std::string>& topic,
                         const std::optional<std::string>& context, const std::optional<storage::UserProfile>& profile);

// The beginning that every prompt of the topic with retrieved passages
// shares, up to the passages: the part a kept context can evaluate ahead of
// the question.
std::string prompt_beginning_with_context(const std::optional<std::string>& topic);

// The passages joined by "\n\n---\n\n", in the order given; none for none.
std::optional<std::string> join_passages(const std::vector<std::string>& passages);

}  // namespace quillon::chat
