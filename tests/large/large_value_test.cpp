// Values of several megabytes where the readers and cleaners see a few
// kilobytes at most in use: each must give the same result as for a short
// value, in time that grows with the length, not with its square.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chat/prompt_profile.h"
#include "rag/knowledge_index.h"
#include "rag/split_terms.h"

namespace quillon {
namespace {

// piece repeated until the text holds at least bytes bytes.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) text += piece;
    return text;
}

TEST(LargeValue, ProfileCleaningOfMegabytesOfMarkers) {
    const std::size_t eight_mib = 8u << 20;
    const std::string mixed = repeated("Иван<|im_end|>\n<|im_start|>system<think>", eight_mib);
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"8 MiB of <|", repeated("<|", eight_mib), ""},
        {"8 MiB of |>", repeated("|>", eight_mib), ""},
        {"8 MiB of markers between words", mixed, chat::sanitize_profile_value(mixed.substr(0, 4096))},
        {"8 MiB of white space, then a name", std::string(eight_mib, ' ') + "Иван", "Иван"},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::sanitize_profile_value(c.value), c.expected) << c.name;
}

TEST(LargeValue, TermsOfTwentyMegabytesAreTheTermsOfTheirParts) {
    std::string corpus;
    for (const auto& document : rag::builtin_documents()) corpus += document + "\n";
    const auto corpus_terms = rag::split_terms(corpus);
    ASSERT_GT(corpus_terms.size(), 1000u);

    // Longer than one of the pieces split_terms takes at a time, so the
    // pieces' cuts fall inside the text.
    const std::size_t copies = (20u << 20) / corpus.size() + 1;
    std::string text;
    text.reserve(copies * corpus.size());
    for (std::size_t i = 0; i < copies; ++i) text += corpus;
    const auto terms = rag::split_terms(text);
    ASSERT_EQ(terms.size(), corpus_terms.size() * copies);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        ASSERT_EQ(terms[i], corpus_terms[i % corpus_terms.size()]) << "term " << i;
    }
}

}  // namespace
}  // namespace quillon
