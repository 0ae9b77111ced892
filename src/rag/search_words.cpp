/*
 * Splits a search-words text in one pass, each "#" line opening a block that the following lines
 * fill, and unscrambles the built-in texts.
 */
#include "rag/search_words.h"

#include "builtin_texts/builtin_texts.h"
#include "rag/text_lines.h"

namespace quillon::rag {

std::vector<SearchWordsBlock> parse_search_words(std::string_view text) {
    std::vector<SearchWordsBlock> blocks;
    for (const TextLine& at : text_lines(text)) {
        const std::string_view line = at.of(text);
        if (line.starts_with('#')) {
            blocks.push_back({std::string(line), {}});
        } else if (!blocks.empty()) {
            // The line feed keeps one line's last word from running into the next line's first
            // when terms are split.
            blocks.back().words += line;
            blocks.back().words += '\n';
        }
    }
    return blocks;
}

std::vector<std::string> builtin_search_words() {
    std::vector<std::string> texts;
    texts.reserve(builtin_texts::KNOWLEDGE_SEARCH_WORDS.size());
    for (const builtin_texts::BuiltinText& words : builtin_texts::KNOWLEDGE_SEARCH_WORDS)
        texts.push_back(builtin_texts::unscramble_text(words));
    return texts;
}

}  // namespace quillon::rag
