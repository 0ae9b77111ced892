#include "builtin_texts/builtin_texts.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtin_texts/keystream.h"
#include "support/files.h"

namespace quillon::builtin_texts {
namespace {

const std::filesystem::path kContent = std::filesystem::path(QUILLON_SOURCE_DIR) / "content";

struct NamedText {
    const char* name;
    const BuiltinText& text;
    std::filesystem::path source;
};

// Every built-in text beside the readable file it is made from.
std::vector<NamedText> every_text() {
    std::vector<NamedText> texts = {
        {"SYSTEM_PROMPT_DEFAULT", SYSTEM_PROMPT_DEFAULT, kContent / "prompts/system-prompt-default.txt"},
        {"SYSTEM_PROMPT_TAX", SYSTEM_PROMPT_TAX, kContent / "prompts/system-prompt-tax.txt"},
        {"SYSTEM_PROMPT_GOV", SYSTEM_PROMPT_GOV, kContent / "prompts/system-prompt-gov.txt"},
        {"SYSTEM_PROMPT_FINANCE", SYSTEM_PROMPT_FINANCE, kContent / "prompts/system-prompt-finance.txt"},
        {"SYSTEM_PROMPT_COMMON", SYSTEM_PROMPT_COMMON, kContent / "prompts/system-prompt-common.txt"},
        {"CONTEXT_INTRO", CONTEXT_INTRO, kContent / "prompts/context-intro.txt"},
        {"PROFILE_INTRO", PROFILE_INTRO, kContent / "prompts/profile-intro.txt"},
        {"QUERY_REWRITE_PROMPT", QUERY_REWRITE_PROMPT, kContent / "prompts/query-rewrite-prompt.txt"},
    };
    std::vector<std::filesystem::path> documents;
    for (const auto& entry : std::filesystem::directory_iterator(kContent / "knowledge")) {
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    }
    std::sort(documents.begin(), documents.end());
    EXPECT_EQ(documents.size(), kKnowledgeDocumentCount);
    for (std::size_t i = 0; i < std::min(documents.size(), kKnowledgeDocumentCount); ++i) {
        texts.push_back({"a knowledge document", KNOWLEDGE_DOCUMENTS[i], documents[i]});
        const auto words = kContent / "search-words" / documents[i].stem().concat(".txt");
        if (std::filesystem::exists(words)) texts.push_back({"a document's search words", KNOWLEDGE_SEARCH_WORDS[i], words});
    }
    return texts;
}

// The text as scrambled with the program's keystream.
std::vector<unsigned char> scrambled(std::string_view readable) {
    std::vector<unsigned char> bytes(readable.begin(), readable.end());
    apply_keystream(builtin_text_seed(), bytes.data(), bytes.size());
    return bytes;
}

TEST(BuiltinTexts, EveryTextUnscramblesToItsReadableFileAndTheStoreIsNeverReadable) {
    for (const auto& text : every_text()) {
        SCOPED_TRACE(text.source.string());
        const std::string readable = testing::read_file(text.source);
        ASSERT_EQ(text.text.size, readable.size()) << text.name;
        EXPECT_EQ(unscramble_text(text.text), readable) << text.name;
        EXPECT_EQ(unscramble_text(text.text), unscramble_text(text.text)) << "twice";
        EXPECT_NE(std::string(reinterpret_cast<const char*>(text.text.bytes), text.text.size), readable);
    }
}

TEST(BuiltinTexts, EveryFileOfSearchWordsBelongsToADocumentAndADocumentWithoutOneHasNone) {
    std::vector<std::filesystem::path> documents;
    for (const auto& entry : std::filesystem::directory_iterator(kContent / "knowledge"))
        if (entry.path().extension() == ".md") documents.push_back(entry.path());
    std::sort(documents.begin(), documents.end());
    ASSERT_EQ(documents.size(), kKnowledgeDocumentCount);
    for (std::size_t i = 0; i < kKnowledgeDocumentCount; ++i)
        if (!std::filesystem::exists(kContent / "search-words" / documents[i].stem().concat(".txt")))
            EXPECT_EQ(KNOWLEDGE_SEARCH_WORDS[i].size, 0u) << documents[i];
    for (const auto& entry : std::filesystem::directory_iterator(kContent / "search-words"))
        EXPECT_TRUE(std::filesystem::exists(kContent / "knowledge" / entry.path().stem().concat(".md"))) << entry.path();
}

TEST(BuiltinTexts, EveryTextStartsOnTheSameKeystreamByte) {
    std::optional<unsigned char> first_key_byte;
    for (const auto& text : every_text()) {
        const std::string readable = testing::read_file(text.source);
        ASSERT_FALSE(readable.empty()) << text.source;
        const auto key_byte = static_cast<unsigned char>(text.text.bytes[0] ^ static_cast<unsigned char>(readable[0]));
        if (!first_key_byte) first_key_byte = key_byte;
        EXPECT_EQ(key_byte, *first_key_byte) << text.source;
    }
}

TEST(BuiltinTexts, ScramblingAndUnscramblingRoundTrips) {
    std::string long_text;
    for (int i = 0; long_text.size() < 5000; ++i) long_text += "Строка " + std::to_string(i) + " ёлка\n";
    for (const std::string& readable : {std::string("a"), std::string("\xD0\x96"), long_text, std::string()}) {
        const auto bytes = scrambled(readable);
        EXPECT_EQ(unscramble_text({bytes.data(), bytes.size()}), readable) << readable.size() << " bytes";
    }
}

TEST(BuiltinTexts, BytesThatAreNotUtf8ComeBackAsReplacementCharacters) {
    const std::string readable = "ok\xFF" "a\xD0" "b\xE2\x82";
    const auto bytes = scrambled(readable);
    EXPECT_EQ(unscramble_text({bytes.data(), bytes.size()}), "ok\xEF\xBF\xBD" "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(BuiltinTexts, ProgramImageHoldsNoReadablePhrase) {
    const std::string image = testing::read_file(QUILLON_APP_BINARY);
    ASSERT_GT(image.size(), 1000000u);
    const auto contains = [&](std::string_view phrase) {
        return std::search(image.begin(), image.end(), std::boyer_moore_horspool_searcher(phrase.begin(), phrase.end())) !=
               image.end();
    };
    // The search itself works: a message the program carries in clear is found.
    ASSERT_TRUE(contains("модель была выгружена во время генерации"));

    for (const auto& text : every_text()) {
        const std::string readable = testing::read_file(text.source);
        // A phrase from the start, one from the middle and one from the end
        // of each text (whole texts when short).
        const std::size_t length = std::min<std::size_t>(24, readable.size());
        for (std::size_t at : {std::size_t{0}, (readable.size() - length) / 2, readable.size() - length}) {
            const std::string phrase = readable.substr(at, length);
            EXPECT_FALSE(contains(phrase)) << text.source << ": \"" << phrase << "\"";
        }
    }
}

}  // namespace
}  // namespace quillon::builtin_texts
