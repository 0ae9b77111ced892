#include "rag/search_words.h"

#include "builtin_texts/builtin_texts.h"

namespace quillon::rag {

std::vector<SearchWordsBlock> parse_search_words(std::string_view text) {
    std::vector<SearchWordsBlock> blocks;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('#')) {
            blocks.push_back({std::string(line), {}});
        } else if (!blocks.empty()) {
            blocks.back().words += line;
            blocks.back().words += '\n';
        }
        start = feed == std::string_view::npos ? text.size() : feed + 1;
    }
    return blocks;
}

std::string_view passage_first_line(std::string_view passage_text) {
    return passage_text.substr(0, passage_text.find('\n'));
}

std::vector<std::string> builtin_search_words() {
    std::vector<std::string> texts;
    texts.reserve(builtin_texts::KNOWLEDGE_SEARCH_WORDS.size());
    for (const builtin_texts::BuiltinText& words : builtin_texts::KNOWLEDGE_SEARCH_WORDS)
        texts.push_back(builtin_texts::unscramble_text(words));
    return texts;
}

}  // namespace quillon::rag
