#pragma once

// A text cut into its lines, for the readers of line-based texts: the
// corpus's documents, their search words, a person's pages.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillon::rag {

// One line of a text: its bytes [begin, end), without the line feed that
// ends it and a carriage return just before that (or before the text's end).
struct TextLine {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// The lines of text in order. A final line without a line feed counts; the
// empty text after a final line feed does not.
std::vector<TextLine> text_lines(std::string_view text);

}  // namespace quillon::rag
