#include "chat/search_queries.h"

#include <llama-cpp.h>

#include "chat/model_ops.h"
#include "rag/builtin_texts.h"
#include "rag/unicode_text.h"

namespace quillon::chat {

namespace {

constexpr std::uint32_t kRewriteContextSlack = 80;

}  // namespace

std::vector<PromptSegment> rewrite_prompt(std::string_view question) {
    std::string instruction = "<|im_start|>system\n";
    instruction += rag::trim_white_space(rag::unscramble_text(rag::QUERY_REWRITE_PROMPT));
    instruction += "\n<|im_end|>\n<|im_start|>";
    return {{std::move(instruction), SpecialTokens::parsed},
            {"user\n" + std::string(question), SpecialTokens::plain},
            {"<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n", SpecialTokens::parsed}};
}

std::optional<std::string> rewrite_query(llama_model* model, std::string_view question) {
    auto tokens = tokenize_prompt(model, rewrite_prompt(question));
    if (!tokens || tokens->empty()) return std::nullopt;
    const auto prompt_tokens = static_cast<std::uint32_t>(tokens->size());
    if (prompt_tokens > static_cast<std::uint32_t>(INT32_MAX) - kRewriteContextSlack) return std::nullopt;
    const std::uint32_t size = prompt_tokens + kRewriteContextSlack;

    auto prepared = new_prompt_context(model, *tokens, size);
    if (!prepared) return std::nullopt;
    llama_context* context = prepared->context.get();
    if (!decode(context, prepared->batch)) return std::nullopt;

    llama_sampler_ptr sampler(llama_sampler_init_greedy());
    Utf8StreamDecoder decoder;
    std::string rewrite;
    std::int32_t logits_index = static_cast<std::int32_t>(prompt_tokens) - 1;
    auto position = static_cast<llama_pos>(prompt_tokens);
    for (int step = 0; step < kRewriteMaxTokens; ++step) {
        const llama_token token = llama_sampler_sample(sampler.get(), context, logits_index);
        llama_sampler_accept(sampler.get(), token);
        if (is_end_of_generation(model, token)) return rewrite;
        // A piece that cannot be converted is skipped, not fatal.
        if (auto piece = token_to_text(model, token, decoder)) rewrite += *piece;
        if (!decode_next_token(context, prepared->batch, token, position)) return std::nullopt;
        logits_index = 0;
        ++position;
    }
    return rewrite;
}

std::vector<std::string> prepare_search_queries(llama_model* model, const std::vector<storage::ChatMessage>& messages) {
    std::vector<const std::string*> asked;
    for (const auto& message : messages) {
        if (message.role == "user") asked.push_back(&message.content);
    }
    if (asked.empty()) return {};

    const std::string& latest = *asked.back();
    std::vector<std::string> queries{latest};
    if (asked.size() >= 2 && rag::count_characters(latest) <= kShortQuestionCharacters)
        queries.push_back(*asked[asked.size() - 2] + "\n" + latest);
    if (auto rewrite = rewrite_query(model, latest)) {
        const std::string_view trimmed = rag::trim_white_space(*rewrite);
        if (!trimmed.empty()) queries.emplace_back(trimmed);
    }
    return queries;
}

}  // namespace quillon::chat
