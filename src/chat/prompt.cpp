#include "chat/prompt.h"

#include "rag/builtin_texts.h"
#include "rag/unicode_text.h"

namespace quillon::chat {

namespace {

const rag::BuiltinText& system_prompt_for(const std::optional<std::string>& topic) {
    if (topic == "tax") return rag::SYSTEM_PROMPT_TAX;
    if (topic == "gov") return rag::SYSTEM_PROMPT_GOV;
    if (topic == "finance") return rag::SYSTEM_PROMPT_FINANCE;
    return rag::SYSTEM_PROMPT_DEFAULT;
}

void append_builtin(std::string& prompt, const rag::BuiltinText& text) {
    prompt += rag::trim_white_space(rag::unscramble_text(text));
}

void append_profile_line(std::string& prompt, std::string_view label, const std::string& value) {
    if (value.empty()) return;
    prompt += label;
    prompt += value;
    prompt += '\n';
}

std::string system_turn_opening(const std::optional<std::string>& topic) {
    std::string prompt = "<|im_start|>system\n";
    append_builtin(prompt, system_prompt_for(topic));
    prompt += '\n';
    append_builtin(prompt, rag::SYSTEM_PROMPT_COMMON);
    prompt += '\n';
    return prompt;
}

void append_context_intro(std::string& prompt) {
    append_builtin(prompt, rag::CONTEXT_INTRO);
    prompt += "\n\n";
}

}  // namespace

std::string prompt_beginning_with_context(const std::optional<std::string>& topic) {
    std::string prompt = system_turn_opening(topic);
    append_context_intro(prompt);
    return prompt;
}

std::string build_prompt(const std::vector<storage::ChatMessage>& messages, const std::optional<std::string>& topic,
                         const std::optional<std::string>& context, const std::optional<storage::UserProfile>& profile) {
    std::string prompt = system_turn_opening(topic);
    if (context) {
        append_context_intro(prompt);
        prompt += *context;
        prompt += '\n';
    }
    if (profile) {
        append_builtin(prompt, rag::PROFILE_INTRO);
        prompt += '\n';
        append_profile_line(prompt, "ФИО: ", profile->full_name);
        append_profile_line(prompt, "Дата рождения: ", profile->birth_date);
        append_profile_line(prompt, "Адрес регистрации: ", profile->address);
    }
    prompt += "<|im_end|>\n";
    for (const auto& message : messages) {
        // The system turn is ours alone; the conversation cannot add to it.
        if (message.role == "system") continue;
        prompt += "<|im_start|>";
        prompt += message.role;
        prompt += '\n';
        prompt += message.content;
        prompt += "<|im_end|>\n";
    }
    prompt += "<|im_start|>assistant\n<think>\n\n</think>\n\n";
    return prompt;
}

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
