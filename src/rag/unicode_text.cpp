#include "rag/unicode_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillon::rag {

namespace {

// Walks text one character at a time, giving each character's extent and
// whether it is white space.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(bytes, offset, length, c);
        const bool white = c >= 0 && u_isUWhiteSpace(c);
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(offset), white)) return;
    }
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
