/*
 * Turns a conversation into the texts to search with: the latest question, for a short question
 * also the one before it joined to it, and a rewrite by the model when one is obtained. The
 * rewrite is a small greedy generation in a kept context, whose prompt beginning is the same for
 * every question and can be evaluated ahead. A rewrite that fails or is stopped yields nothing,
 * and the search goes on with the other queries.
 */
#include "chat/search_queries.h"

#include <llama-cpp.h>

#include "builtin_texts/builtin_texts.h"
#include "llama_runtime/model_ops.h"
#include "rag/unicode_text.h"

namespace quillon::chat {

// Ends inside the open user turn with a plain segment, so that a question can be added to it
// without changing the segments before.
std::vector<llama_runtime::PromptSegment> rewrite_prompt_beginning() {
    std::string instruction = "<|im_start|>system\n";
    instruction += rag::trim_white_space(builtin_texts::unscramble_text(builtin_texts::QUERY_REWRITE_PROMPT));
    instruction += "\n<|im_end|>\n<|im_start|>";
    return {{std::move(instruction), llama_runtime::SpecialTokens::parsed}, {"user\n", llama_runtime::SpecialTokens::plain}};
}

std::vector<llama_runtime::PromptSegment> rewrite_prompt(std::string_view question) {
    auto segments = rewrite_prompt_beginning();
    // Extends the plain segment, so a marker inside the question is tokenized as ordinary text.
    segments.back().text += question;
    segments.push_back({"<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n", llama_runtime::SpecialTokens::parsed});
    return segments;
}

std::optional<std::string> rewrite_query(llama_model* model, llama_runtime::KeptContext& kept, std::string_view question,
                                         const llama_runtime::StopCheck& stop) {
    auto tokens = llama_runtime::tokenize_prompt(model, rewrite_prompt(question));
    if (!tokens || tokens->empty()) return std::nullopt;
    // The prompt and its slack must fit the training length, or no rewrite is tried. A negative
    // length counts as 0 and is refused here as well.
    const std::uint64_t needed = std::uint64_t{tokens->size()} + kRewriteContextSlack;
    const auto training_length = static_cast<std::uint32_t>(std::max(0, llama_model_n_ctx_train(model)));
    if (needed > training_length) return std::nullopt;
    const auto size = static_cast<std::uint32_t>(needed);

    auto evaluated = kept.evaluate(model, *tokens, size, llama_runtime::fresh_context_size(size, training_length), {stop, {}});
    if (!evaluated || *evaluated == llama_runtime::Evaluation::stopped) return std::nullopt;

    llama_sampler_ptr sampler(llama_sampler_init_greedy());
    // One decoder serves the whole loop, because a character's bytes can be split between tokens.
    llama_runtime::Utf8StreamDecoder decoder;
    std::string rewrite;
    for (int step = 0; step < kRewriteMaxTokens; ++step) {
        const llama_token token = llama_sampler_sample(sampler.get(), kept.get(), kept.logits_index());
        llama_sampler_accept(sampler.get(), token);
        // Checked before the append, so the end token is neither evaluated nor added to the text.
        if (llama_runtime::is_end_of_generation(model, token)) return rewrite;
        // A piece that cannot be converted is skipped, not fatal.
        if (auto piece = llama_runtime::token_to_text(model, token, decoder)) rewrite += *piece;
        // Evaluating the token provides the logits for the next sample. A stop or failure here
        // discards the partial rewrite, while reaching kRewriteMaxTokens returns what has been
        // written.
        auto appended = kept.append(token, stop);
        if (!appended || *appended == llama_runtime::Evaluation::stopped) return std::nullopt;
    }
    return rewrite;
}

// Evaluates the whole prompt in a context of its own, which is gone on return, so nothing is
// reused between calls.
std::optional<std::string> rewrite_query(llama_model* model, std::string_view question) {
    llama_runtime::KeptContext own;
    return rewrite_query(model, own, question);
}

std::string_view rewrite_part(std::string_view question) {
    // Walks back to the lead byte of the kRewriteQuestionCharacters-th
    // character from the end; a question that has no more is the whole part.
    std::size_t characters = 0;
    std::size_t start = question.size();
    while (start > 0) {
        --start;
        // UTF-8 continuation bytes have 10 as their top bits and are not counted: in "é" (C3 A9),
        // A9 is passed over and C3 counts as the character.
        if ((static_cast<unsigned char>(question[start]) & 0xC0) != 0x80 && ++characters == kRewriteQuestionCharacters)
            break;
    }
    if (start == 0) return question;
    // A word cut in two would read as another word: the part begins after
    // the first white space, when there is one.
    const std::size_t space = question.find_first_of(" \t\n\r", start);
    // Without white space after the cut, or with it only as the last byte, the part starts at the
    // cut itself, so it is never empty.
    if (space != std::string_view::npos && space + 1 < question.size()) start = space + 1;
    return question.substr(start);
}

std::vector<std::string> prepare_search_queries(const std::vector<storage::ChatMessage>& messages,
                                                const QueryRewriter& rewrite) {
    std::vector<const std::string*> asked;
    for (const auto& message : messages) {
        if (message.role == "user") asked.push_back(&message.content);
    }
    if (asked.empty()) return {};

    const std::string& latest = *asked.back();
    std::vector<std::string> queries{latest};
    // A short follow-up often makes sense only with its predecessor: "Capital of France?" then
    // "And Spain?" also searches for both, joined by a line break.
    if (asked.size() >= 2 && rag::count_characters(latest) <= kShortQuestionCharacters)
        queries.push_back(*asked[asked.size() - 2] + "\n" + latest);
    // The rewriter sees only the tail of a long question, while the first query keeps it whole. A
    // blank rewrite adds no query.
    if (auto rewritten = rewrite(rewrite_part(latest))) {
        const std::string_view trimmed = rag::trim_white_space(*rewritten);
        if (!trimmed.empty()) queries.emplace_back(trimmed);
    }
    return queries;
}

std::vector<std::string> prepare_search_queries(llama_model* model, const std::vector<storage::ChatMessage>& messages) {
    return prepare_search_queries(messages, [model](std::string_view question) { return rewrite_query(model, question); });
}

}  // namespace quillon::chat
