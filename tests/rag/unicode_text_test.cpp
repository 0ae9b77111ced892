#include "rag/unicode_text.h"

#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace quillon::rag {
namespace {

TEST(UnicodeText, WhiteSpaceIsIcusWhiteSpaceForEveryAsciiCharacter) {
    for (char c = 0; c >= 0; ++c) {
        const std::string text = std::string("a") + c + "b";
        const bool white = u_isUWhiteSpace(static_cast<UChar32>(c));
        EXPECT_EQ(collapse_white_space(text), white ? "a b" : text) << "character " << int(c);
        EXPECT_EQ(trim_white_space(std::string(1, c)).empty(), white) << "character " << int(c);
        if (c == 127) break;
    }
}

TEST(UnicodeText, CountsTrimsAndCutsByCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
        std::string trimmed;
        std::string first_three;
        std::size_t utf16_units;
    };
    const Case cases[] = {
        {"ASCII", "  abcd ", 7, "abcd", "  a", 7},
        {"Cyrillic", "\u3000Ёжик\u00A0", 6, "Ёжик", "\u3000Ёж", 6},
        {"an ill-formed byte counts as one", "\xff" "я\xd0", 3, "\xff" "я\xd0", "\xff" "я\xd0", 3},
        {"beyond the Basic Multilingual Plane: two UTF-16 units", "₽\U0001F4B0!", 3, "₽\U0001F4B0!",
         "₽\U0001F4B0!", 4},
        {"empty", "", 0, "", "", 0},
        {"only white space", "\t\n\u2003", 3, "", "\t\n\u2003", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(count_characters(c.text), c.characters) << c.name;
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.name;
        EXPECT_EQ(first_characters(c.text, 3), c.first_three) << c.name;
        EXPECT_EQ(utf16_length(c.text), c.utf16_units) << c.name;
    }
}

}  // namespace
}  // namespace quillon::rag
