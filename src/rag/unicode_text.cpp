#include "rag/unicode_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillon::rag {

namespace {

// ICU's White_Space, answered without a call for ASCII, which most text is:
// there it holds exactly tab, line feed, line tabulation, form feed, carriage
// return and space.
bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c);
}

// Walks text one character at a time, giving each character's extent and
// the character (negative for an ill-formed byte). ICU's macros take any
// integer type for the offsets; size_t keeps a text of more than 2 GiB
// whole.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        if (!visit(start, offset, c)) return;
    }
}

// The same, giving whether each character is white space.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    for_each_code_point(text, [&](std::size_t start, std::size_t stop, UChar32 c) {
        return visit(start, stop, c >= 0 && is_white_space(c));
    });
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    for_each_character(text, [&](std::size_t start, std::size_t stop, bool white) {
        if (!white) {
            if (begin == text.size()) begin = start;
            end = stop;
        }
        return true;
    });
    if (begin >= end) return {};
    return text.substr(begin, end - begin);
}

std::string collapse_white_space(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool pending_space = false;
    for_each_character(text, [&](std::size_t start, std::size_t stop, bool white) {
        if (white) {
            pending_space = !collapsed.empty();
        } else {
            if (pending_space) collapsed += ' ';
            pending_space = false;
            collapsed.append(text.substr(start, stop - start));
        }
        return true;
    });
    return collapsed;
}

std::size_t count_characters(std::string_view text) {
    std::size_t count = 0;
    for_each_character(text, [&](std::size_t, std::size_t, bool) {
        ++count;
        return true;
    });
    return count;
}

bool is_word_character(std::int32_t c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::vector<WordSpan> word_spans(std::string_view text) {
    std::vector<WordSpan> words;
    bool in_word = false;
    for_each_code_point(text, [&](std::size_t start, std::size_t stop, UChar32 c) {
        const bool word_character = c >= 0 && is_word_character(c);
        if (word_character && !in_word) words.push_back({start, start});
        if (word_character) words.back().end = stop;
        in_word = word_character;
        return true;
    });
    return words;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for_each_character(text, [&](std::size_t start, std::size_t stop, bool) {
        // Four bytes of UTF-8 hold a character beyond the Basic Multilingual
        // Plane, which UTF-16 writes as a surrogate pair.
        units += stop - start == 4 ? 2 : 1;
        return true;
    });
    return units;
}

std::string_view first_characters(std::string_view text, std::size_t max_characters) {
    std::size_t count = 0, end = 0;
    for_each_character(text, [&](std::size_t, std::size_t stop, bool) {
        if (count == max_characters) return false;
        ++count;
        end = stop;
        return true;
    });
    return text.substr(0, end);
}

}  // namespace quillon::rag
