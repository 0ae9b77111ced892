#pragma once

// Small Unicode helpers over UTF-8 text, with ICU's White_Space property as
// the one definition of white space (tab, line feed, carriage return, U+00A0,
// U+2000 to U+200A, U+3000 and the rest). Ill-formed bytes count as one
// character each and are never white space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::rag {

// text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The pieces of text between runs of white space, joined with one space.
std::string collapse_white_space(std::string_view text);

// The number of Unicode scalar values in text.
std::size_t count_characters(std::string_view text);

// Whether c, a Unicode scalar value, is a character of a word: Alphabetic or
// a number (Nd, Nl, No). The one definition split_terms cuts words by.
bool is_word_character(std::int32_t c);

// Where a word of text stands, in bytes: a run of word characters, so that
// the terms of text.substr(start, end - start) are those split_terms gives
// that word.
struct WordSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The words of text in order; ill-formed bytes end a word.
std::vector<WordSpan> word_spans(std::string_view text);

// The number of UTF-16 code units text is in a script of the page (where an
// offset into a string counts those); an ill-formed byte counts as one, as
// the U+FFFD it is read as.
std::size_t utf16_length(std::string_view text);

// The first max_characters characters of text (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t max_characters);

}  // namespace quillon::rag
