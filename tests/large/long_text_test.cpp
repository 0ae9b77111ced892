// Texts longer than 2 GiB, whose lengths do not fit in 32 bits: each reader
// and helper must walk them whole. The texts are mostly untouched anonymous
// pages (zero bytes), so they take almost no memory.

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rag/split_terms.h"
#include "rag/unicode_text.h"
#include "storage/atomic_file.h"
#include "storage/utf8.h"
#include "support/huge_text.h"
#include "support/temp_dir.h"

namespace quillon {
namespace {

using testing::HugeText;
using testing::kHugeTextBytes;

constexpr std::size_t kTwoGiB = std::size_t{1} << 31;

TEST(LongText, Utf8IsCheckedToTheLastByte) {
    struct Case {
        const char* name;
        std::ptrdiff_t offset;  // where the bytes go; negative: from the end
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"an invalid byte at the end", -16, std::string(16, '\xff'), false},
        {"a character cut off at the end", -1, "\xd0", false},
        {"an invalid byte at the start", 0, "\xff", false},
        {"a character across the 2 GiB mark", static_cast<std::ptrdiff_t>(kTwoGiB) - 1, "я", true},
    };
    for (const auto& c : cases) {
        HugeText text;
        text.put(c.offset, c.bytes);
        EXPECT_EQ(storage::is_valid_utf8(text.view()), c.valid) << c.name;
    }
}

TEST(LongText, ARecordFileOfMoreThanTwoGibibytesFailsWithTheReadMessage) {
    testing::TempDir dir;
    const auto path = dir / "conversations.json";
    {
        // A sparse file: zero bytes, then sixteen bytes that are not UTF-8.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHugeTextBytes - 16)), 0);
        const std::string tail(16, '\xff');
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(kHugeTextBytes - 16)), 16);
        ::close(fd);
    }
    auto text = storage::load_record_text(path);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "read(" + path.string() + "): stream did not contain valid UTF-8");
}

TEST(LongText, CharactersAreCountedAndCutPastTwoGibibytes) {
    HugeText text;
    text.put(-2, "я");
    const std::size_t characters = kHugeTextBytes - 1;
    EXPECT_EQ(rag::count_characters(text.view()), characters);
    EXPECT_EQ(rag::first_characters(text.view(), characters - 1).size(), kHugeTextBytes - 2);
}

TEST(LongText, TermsAreFoundPastTwoGibibytes) {
    HugeText text(kTwoGiB + 64);
    text.put(static_cast<std::ptrdiff_t>(kTwoGiB) - 7, "Граница");  // across the 2 GiB mark
    text.put(-12, " Слово.");
    EXPECT_EQ(rag::split_terms(text.view()), (std::vector<std::string>{"границ", "слов"}));

    // Sixteen MiB and more of letters without a byte to cut at: the text is
    // cut between two characters, the term in two.
    HugeText letters(40u << 20);
    for (std::size_t at = 0; at + 2 <= letters.size(); at += 2) letters.put(static_cast<std::ptrdiff_t>(at), "ж");
    const auto terms = rag::split_terms(letters.view());
    ASSERT_EQ(terms.size(), 3u);
    std::size_t total = 0;
    for (const auto& term : terms) total += term.size();
    EXPECT_EQ(total, letters.size());
}

}  // namespace
}  // namespace quillon
