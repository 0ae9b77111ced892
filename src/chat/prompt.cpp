/*
 * Assembles the ChatML prompt as a list of segments marked parsed or plain, which keeps the
 * program's own markers apart from text that came from elsewhere. The system turn is built as one
 * string, then the conversation's turns are appended, and neighbours of the same kind are merged
 * on the way. The opening of the system turn comes from helpers shared with the function that
 * yields the reusable beginning, so the two agree byte for byte.
 */
#include "chat/prompt.h"

#include "builtin_texts/builtin_texts.h"
#include "rag/unicode_text.h"

namespace quillon::chat {

namespace {

// An absent topic compares unequal to each literal and so reaches the default.
const builtin_texts::BuiltinText& system_prompt_for(const std::optional<std::string>& topic) {
    if (topic == "tax") return builtin_texts::SYSTEM_PROMPT_TAX;
    if (topic == "gov") return builtin_texts::SYSTEM_PROMPT_GOV;
    if (topic == "finance") return builtin_texts::SYSTEM_PROMPT_FINANCE;
    return builtin_texts::SYSTEM_PROMPT_DEFAULT;
}

// Trimmed, so that the line breaks around a built-in text are only those its callers add.
std::string builtin(const builtin_texts::BuiltinText& text) { return std::string(rag::trim_white_space(builtin_texts::unscramble_text(text))); }

// An empty value drops its label as well, so the model never sees a field without content.
void append_profile_line(std::string& text, std::string_view label, const std::string& value) {
    if (value.empty()) return;
    text += label;
    text += value;
    text += '\n';
}

// Appends text to the last segment when it is of the same kind.
void append(std::vector<llama_runtime::PromptSegment>& segments, std::string text, llama_runtime::SpecialTokens specials) {
    // Merging lets the text between two turns be tokenized as one piece: "<|im_end|>\n" followed
    // by "<|im_start|>" becomes a single parsed segment. A prompt with one user message therefore
    // has five segments: parsed, system text, parsed, user text, parsed.
    if (!segments.empty() && segments.back().specials == specials) {
        segments.back().text += text;
    } else {
        segments.push_back({std::move(text), specials});
    }
}

bool is_conversation_role(const std::string& role) { return role == "user" || role == "assistant"; }

// The system turn's text up to the passages.
std::string system_text_opening(const std::optional<std::string>& topic) {
    std::string system = "system\n";
    system += builtin(system_prompt_for(topic));
    system += '\n';
    system += builtin(builtin_texts::SYSTEM_PROMPT_COMMON);
    system += '\n';
    return system;
}

std::string context_intro() { return builtin(builtin_texts::CONTEXT_INTRO) + "\n\n"; }

}  // namespace

// Must stay a prefix of what build_prompt_segments yields when context is given. A byte that
// differs here would change the tokens from that point on, and a kept context could no longer be
// reused past it. The system turn is deliberately left open.
std::vector<llama_runtime::PromptSegment> prompt_beginning_with_context(const std::optional<std::string>& topic) {
    return {{"<|im_start|>", llama_runtime::SpecialTokens::parsed}, {system_text_opening(topic) + context_intro(), llama_runtime::SpecialTokens::plain}};
}

std::vector<llama_runtime::PromptSegment> build_prompt_segments(const std::vector<storage::ChatMessage>& messages,
                                                 const std::optional<std::string>& topic,
                                                 const std::optional<std::string>& context,
                                                 const std::optional<storage::UserProfile>& profile) {
    // The system turn's text, ours and the profile's, is one plain segment
    // from its opening marker to its closing one (see prompt.h).
    std::string system = system_text_opening(topic);
    // Tests presence, not content: a present but empty context still brings the introduction.
    if (context) {
        system += context_intro();
        system += *context;
        system += '\n';
    }
    // The profile comes after the passages, so its values cannot alter the beginning shared
    // between requests.
    if (profile) {
        system += builtin(builtin_texts::PROFILE_INTRO);
        system += '\n';
        append_profile_line(system, "ФИО: ", profile->full_name);
        append_profile_line(system, "Дата рождения: ", profile->birth_date);
        append_profile_line(system, "Адрес регистрации: ", profile->address);
    }
    std::vector<llama_runtime::PromptSegment> segments;
    append(segments, "<|im_start|>", llama_runtime::SpecialTokens::parsed);
    append(segments, std::move(system), llama_runtime::SpecialTokens::plain);
    append(segments, "<|im_end|>\n", llama_runtime::SpecialTokens::parsed);
    for (const auto& message : messages) {
        // The system turn is ours alone, and a role is written into the
        // prompt: the conversation has user and assistant turns only.
        if (!is_conversation_role(message.role)) continue;
        append(segments, "<|im_start|>", llama_runtime::SpecialTokens::parsed);
        append(segments, message.role + "\n" + message.content, llama_runtime::SpecialTokens::plain);
        append(segments, "<|im_end|>\n", llama_runtime::SpecialTokens::parsed);
    }
    // Merges with the closing marker of the turn before it. No closing marker follows, since the
    // model's answer continues this turn.
    append(segments, "<|im_start|>assistant\n<think>\n\n</think>\n\n", llama_runtime::SpecialTokens::parsed);
    return segments;
}

// Joining drops the segment kinds, so a marker typed in a message looks the same here as one of
// ours.
std::string build_prompt(const std::vector<storage::ChatMessage>& messages, const std::optional<std::string>& topic,
                         const std::optional<std::string>& context, const std::optional<storage::UserProfile>& profile) {
    return llama_runtime::join_segments(build_prompt_segments(messages, topic, context, profile));
}

// Passages "a" and "b" give "a\n\n---\n\nb". With no passages the result is empty rather than "",
// which makes build_prompt_segments leave out the introduction too.
std::optional<std::string> join_passages(const std::vector<std::string>& passages) {
    if (passages.empty()) return std::nullopt;
    std::string context = passages.front();
    for (std::size_t i = 1; i < passages.size(); ++i) {
        context += "\n\n---\n\n";
        context += passages[i];
    }
    return context;
}

}  // namespace quillon::chat
