#include "rag/split_terms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillon::rag {

namespace {

constexpr UChar32 kSmallIo = 0x0451;  // ё
constexpr UChar32 kSmallIe = 0x0435;  // е

bool is_term_character(UChar32 c) {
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

}  // namespace

std::vector<std::string> split_terms(std::string_view text) {
    // Invalid UTF-8 becomes U+FFFD, which is not a term character.
    icu::UnicodeString lowered =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    lowered.toLower(icu::Locale::getRoot());

    std::vector<std::string> terms;
    icu::UnicodeString piece;
    std::size_t piece_characters = 0;
    const auto finish_piece = [&] {
        if (piece_characters >= kMinimumTermCharacters) {
            std::string utf8;
            piece.toUTF8String(utf8);
            terms.push_back(std::move(utf8));
        }
        piece.remove();
        piece_characters = 0;
    };
    for (std::int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
        UChar32 c = lowered.char32At(i);
        if (!is_term_character(c)) {
            finish_piece();
            continue;
        }
        if (c == kSmallIo) c = kSmallIe;
        piece.append(c);
        ++piece_characters;
    }
    finish_piece();
    return terms;
}

}  // namespace quillon::rag
