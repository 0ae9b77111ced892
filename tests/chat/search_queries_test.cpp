/*
 * Checks how a conversation is turned into search queries: the latest question, that question
 * paired with the one before it when it is short, and a rewrite produced by a model. The model is
 * a tiny one scripted byte by byte, so its greedy output is known beforehand and the whole path
 * from prompt to trimmed answer runs for real. The later tests cover the part of a long question
 * that the rewrite reads, and one replaces the model with a callback to see exactly what it is
 * given.
 */
#include "chat/search_queries.h"

#include <string>

#include <gtest/gtest.h>

#include "rag/unicode_text.h"
#include "support/temp_dir.h"
#include "support/test_model.h"

namespace quillon::chat {
namespace {

using storage::ChatMessage;
using testing::kTinyImEnd;
using testing::ScriptedStep;

// A model whose greedy answer to any prompt ending in a line feed (as the
// rewrite prompt does) is the given chain of bytes, then the end of turn.
testing::TinyModelOptions answering(std::string_view bytes) {
    // Each step pairs the preceding byte with the next one: "key" becomes line feed to k, k to e,
    // e to y, and y to the end of turn. A step knows only the byte before it, so the strings used
    // here repeat no byte. Empty input leaves the single step from line feed to the end of turn.
    testing::TinyModelOptions options;
    std::int32_t after = '\n';
    // Reading the bytes as unsigned keeps those above 0x7F positive: the first byte of "Ж" is 208,
    // not a negative number.
    for (unsigned char byte : bytes) {
        options.script.push_back({after, byte});
        after = byte;
    }
    options.script.push_back({after, kTinyImEnd});
    return options;
}

class SearchQueries : public ::testing::Test {
protected:
    llama_model_ptr model(const testing::TinyModelOptions& options) {
        // The counter gives every model in a test its own file, so a new one never overwrites the
        // file of a model still in use.
        return testing::load_tiny_model(m_dir.path() / ("model-" + std::to_string(++m_models) + ".gguf"), options);
    }

    testing::TempDir m_dir;
    int m_models = 0;
};

TEST_F(SearchQueries, MakesTheLatestQuestionTheShortPairAndTheRewrite) {
    // The rewrite comes out with white space around it, which is trimmed.
    auto rewriting = model(answering(" key\t"));
    const std::string earlier = "Купил телефон, он сломался через неделю.";
    // These two lengths lie on either side of the limit: at 59 characters the question is still
    // paired with the previous user message, at 60 it stands alone.
    const std::string chars_59(59, 'q'), chars_60(60, 'q');
    const std::string cyrillic_20 = "вернутьденьгизатовар";  // 20 letters, 40 bytes
    ASSERT_EQ(cyrillic_20.size(), 40u);
    struct Case {
        const char* name;
        std::vector<ChatMessage> messages;
        std::vector<std::string> expected;
    };
    // The order is fixed: question, pair, rewrite. Assistant messages are skipped when looking for
    // the previous question, and "User" is not a user message, so "asked" has nothing to pair
    // with. Without a user message the list is empty and has no rewrite either, although the model
    // would give one.
    const std::vector<Case> cases = {
        {"one question", {{"user", "Как вернуть товар?"}}, {"Как вернуть товар?", "key"}},
        {"a latest question of 59 characters",
         {{"user", earlier}, {"assistant", "Напишите претензию."}, {"user", chars_59}},
         {chars_59, earlier + "\n" + chars_59, "key"}},
        {"a latest question of 60 characters", {{"user", earlier}, {"user", chars_60}}, {chars_60, "key"}},
        {"20 Cyrillic letters are 20 characters", {{"user", earlier}, {"user", cyrillic_20}},
         {cyrillic_20, earlier + "\n" + cyrillic_20, "key"}},
        {"only the last two user messages pair",
         {{"user", "first"}, {"user", "second"}, {"assistant", "answer"}, {"user", "third"}},
         {"third", "second\nthird", "key"}},
        {"roles are compared exactly", {{"User", "shouted"}, {"user", "asked"}}, {"asked", "key"}},
        {"no user message", {{"assistant", "Здравствуйте!"}, {"system", "rules"}}, {}},
        {"no messages", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_search_queries(rewriting.get(), c.messages), c.expected) << c.name;
}

TEST_F(SearchQueries, ARewriteThatGivesNothingAddsNoQuery) {
    struct Case {
        const char* name;
        testing::TinyModelOptions options;
    };
    const std::vector<Case> cases = {
        {"the turn ends at once", answering("")},
        {"only white space", answering(" \t")},
    };
    for (const auto& c : cases) {
        auto rewriting = model(c.options);
        // An empty rewrite and one that is empty after trimming must both disappear; neither may
        // become a blank query.
        EXPECT_EQ(prepare_search_queries(rewriting.get(), {{"user", "вопрос"}}), std::vector<std::string>{"вопрос"})
            << c.name;
    }
}

TEST_F(SearchQueries, TheRewriteStopsAfterSixtyFourTokens) {
    testing::TinyModelOptions endless;
    // After the line feed the script goes from a to b and back without ever reaching the end of
    // turn, so only the token limit can stop it.
    endless.script = {{'\n', 'a'}, {'a', 'b'}, {'b', 'a'}};
    auto rewriting = model(endless);
    std::string expected;
    // Each token is one byte, so 64 tokens are 32 times "ab".
    for (int i = 0; i < kRewriteMaxTokens / 2; ++i) expected += "ab";
    EXPECT_EQ(rewrite_query(rewriting.get(), "вопрос"), expected);
}

TEST_F(SearchQueries, ACharacterSplitOverTokensIsWholeAndAFailedTokenizationGivesNothing) {
    auto rewriting = model(answering("\xD0\x96"));  // "Ж", two byte tokens
    EXPECT_EQ(rewrite_query(rewriting.get(), "вопрос"), "\xD0\x96");
    // The explicit length keeps the zero byte inside the string; without it the text would end
    // after "a". The failure comes back as no value, not as an empty rewrite.
    EXPECT_EQ(rewrite_query(rewriting.get(), std::string("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace quillon::chat

namespace quillon::chat {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(RewritePart, ALongQuestionIsReadFromItsLastCharactersAtAWordBoundary) {
    const std::string question = "Вопрос в конце?";
    const std::string at_limit = repeated("я", kRewriteQuestionCharacters);
    struct Case {
        const char* name;
        std::string question;
        std::string part;
    };
    // In the second-to-last case the text has no word boundary to move to, so the last characters
    // are taken as they are. In the last case "договор " is 8 characters long, and the division
    // rounds down to whole words: if 100 characters were left beside the question, 12 words would
    // fit and the cut thirteenth would be dropped.
    const Case cases[] = {
        {"a typed question is whole", question, question},
        {"one of exactly the limit is whole", at_limit, at_limit},
        // Two-byte letters: a cut by bytes would split one and go past the limit.
        {"one character more drops the first", "ю" + at_limit, at_limit},
        // The word cut by the limit is left out, not read as another word.
        {"a pasted text is read from its first whole word within the limit",
         repeated("договор ", 1000) + question,
         repeated("договор ", (kRewriteQuestionCharacters - rag::count_characters(question)) / 8) + question},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The part is a view into c.question, not a copy, so the question has to outlive it.
        const std::string_view part = rewrite_part(c.question);
        EXPECT_LE(rag::count_characters(part), kRewriteQuestionCharacters);
        EXPECT_EQ(std::string(part), c.part);
    }
}

TEST(RewritePart, TheRewriteReadsThePartAndTheSearchTheWholeQuestion) {
    const std::string pasted = repeated("Арендатор обязуется вносить плату. ", 600) + "Могут ли меня выселить?";
    std::vector<std::string> read;
    // This overload takes the rewriting step as a function, so the test can record its input and
    // needs no model.
    const auto queries = prepare_search_queries({{"user", pasted}}, [&](std::string_view question) {
        read.emplace_back(question);
        return std::optional<std::string>("выселение арендатора");
    });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], std::string(rewrite_part(pasted)));
    // The pasted text is 39,042 bytes long, so the part must stay under 3,904 bytes while still
    // ending with the actual question.
    EXPECT_LT(read[0].size(), pasted.size() / 10);
    EXPECT_TRUE(read[0].ends_with("Могут ли меня выселить?"));
    // The search keeps the full pasted text as its first query. There is no earlier user message,
    // hence no pair.
    EXPECT_EQ(queries, (std::vector<std::string>{pasted, "выселение арендатора"}));
}

}  // namespace
}  // namespace quillon::chat
