/*
 * Checks that count_of puts a number before one of three Russian noun forms, chosen by how the
 * number ends.
 */
#include "common/plural.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Plural, TheLastTwoDigitsChooseTheForm) {
    struct Case {
        std::uint64_t n;
        const char* expected;
    };
    // 11, 12, 14 and 111 take the third form although they end in 1, 2 or 4; 1024 ends in 24 and
    // goes by its 4.
    const Case cases[] = {
        {0, "0 токенов"},     {1, "1 токен"},       {2, "2 токена"},      {4, "4 токена"},
        {5, "5 токенов"},     {11, "11 токенов"},   {12, "12 токенов"},   {14, "14 токенов"},
        {21, "21 токен"},     {22, "22 токена"},    {25, "25 токенов"},   {101, "101 токен"},
        {111, "111 токенов"}, {1024, "1024 токена"}, {2048, "2048 токенов"}, {32768, "32768 токенов"},
    };
    for (const Case& c : cases) EXPECT_EQ(count_of(c.n, "токен", "токена", "токенов"), c.expected) << c.n;
}

}  // namespace
}  // namespace quillon
