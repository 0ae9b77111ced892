#pragma once

// The words people use for a passage that the passage does not say: the
// everyday name of a thing («вайлдберис» for a marketplace, «коммуналка»
// for housing charges), slang, abbreviations and common misspellings.
// Retrieval counts them as terms of the passage; they are never part of its
// text, so the model, the person and the passage's vector see only what the
// corpus says.
//
// A document's search words are a text of blocks. A line that begins with
// "#" names a passage by its first line, exactly (the document's title line
// for the text before its first section, a "## " heading otherwise); the
// lines after it, up to the next such line, hold that passage's words, in
// any form and with any punctuation (the terms are split as a passage's are).

#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

struct SearchWordsBlock {
    std::string passage_first_line;
    std::string words;
};

// The blocks of text in their order. Carriage returns before line feeds are
// dropped; lines before the first key line belong to no block and are
// skipped; a key given twice gives two blocks (both count).
std::vector<SearchWordsBlock> parse_search_words(std::string_view text);

// The built-in documents' search words, readable, in table order (an empty
// text for a document that has none).
std::vector<std::string> builtin_search_words();

}  // namespace quillon::rag
