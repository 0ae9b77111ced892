// The reference view's commands as the page calls them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "app/test_shell.h"
#include "rag/knowledge_index.h"
#include "rag/split_terms.h"

namespace quillon::app {
namespace {

// Calls the reference view's three commands through the headless application's invoke and checks
// the JSON payloads that come back. Successful answers are parsed and compared with
// rag::knowledge_index(), so the passage numbers the page receives stay positions in that index.
// Refusals go through expect_error, which is given the whole Russian or English message, so a
// changed wording fails here too.
class ReferenceCommands : public testing::HeadlessApp {};

TEST_F(ReferenceCommands, ListTheDocumentsWithTheirSections) {
    auto answer = invoke("list_reference");
    ASSERT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
    const auto documents = nlohmann::json::parse(answer.payload);
    // The count is fixed here, so adding or dropping a reference document means changing this
    // number as well.
    ASSERT_EQ(documents.size(), 10u);
    std::size_t passages = 0;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // Documents are numbered from 1, while the passages below are numbered from 0.
        EXPECT_EQ(documents[i]["document"], i + 1);
        EXPECT_TRUE(documents[i]["title"].is_string());
        for (const auto& section : documents[i]["sections"]) {
            // The counter runs on from one document to the next. If the first document has
            // sections 0, 1 and 2, the second must begin at 3, because this number alone is what
            // get_reference_passage takes.
            EXPECT_EQ(section["passage"], passages++);
            EXPECT_TRUE(section["heading"].is_string());
        }
    }
    // The total catches sections missing from the end of the list, which would leave the running
    // numbers unbroken.
    EXPECT_EQ(passages, rag::knowledge_index().passages.size());
}

TEST_F(ReferenceCommands, GiveASectionsTextOrSayWhyNot) {
    auto text = invoke("get_reference_passage", {{"passage", 1}});
    ASSERT_EQ(text.kind, runtime::CommandAnswer::Kind::Success) << text.payload;
    EXPECT_EQ(nlohmann::json::parse(text.payload), rag::knowledge_index().passages[1].text);
    EXPECT_TRUE(nlohmann::json::parse(text.payload).get<std::string>().starts_with("## "));

    // Passages count from 0, so the size is the smallest number that names no section, where a
    // bound check wrong by one would show.
    const std::size_t beyond = rag::knowledge_index().passages.size();
    expect_error(invoke("get_reference_passage", {{"passage", beyond}}),
                 "Раздел справочника не найден: " + std::to_string(beyond), "an unknown section");
    // The same digit succeeded as a number above; as text it is refused, not converted.
    expect_error(invoke("get_reference_passage", {{"passage", "1"}}),
                 "invalid args `passage` for command `get_reference_passage`: expected an unsigned 32-bit integer",
                 "a number as text");
}

TEST_F(ReferenceCommands, SearchFindsSectionsWithExcerpts) {
    auto found = invoke("search_reference", {{"query", "вычет за лечение зубов"}});
    ASSERT_EQ(found.kind, runtime::CommandAnswer::Kind::Success) << found.payload;
    const auto answer = nlohmann::json::parse(found.payload);
    EXPECT_EQ(answer["cut"], nullptr);
    const auto& matches = answer["hits"];
    ASSERT_FALSE(matches.empty());
    EXPECT_LE(matches.size(), 10u);
    EXPECT_EQ(matches[0]["document"], 4) << matches[0];
    for (const auto& match : matches) {
        EXPECT_TRUE(match["heading"].is_string());
        EXPECT_TRUE(match["passage"].is_number_unsigned());
        // size() counts bytes, and a Cyrillic letter takes two in UTF-8, so 220 letters may fill
        // 440 bytes.
        EXPECT_LE(match["snippet"].get<std::string>().size(), 220u * 2) << "about 200 characters";
    }
    // The marks are the words the search matched, as the page's script
    // slices the snippet: in UTF-16 code units, not in bytes.
    const auto snippet = icu::UnicodeString::fromUTF8(matches[0]["snippet"].get<std::string>());
    ASSERT_FALSE(matches[0]["marks"].empty()) << matches[0];
    std::int32_t previous_end = 0;
    for (const auto& mark : matches[0]["marks"]) {
        const std::int32_t start = mark["start"], end = mark["end"];
        // Marks must be in order, not empty and not overlapping, though they may touch: 0–5 then
        // 5–9 passes, 0–5 then 4–9 does not. The assertion also ends the test before a range
        // outside the snippet is sliced.
        ASSERT_TRUE(previous_end <= start && start < end && end <= snippet.length()) << mark;
        previous_end = end;
        std::string word;
        snippet.tempSubStringBetween(start, end).toUTF8String(word);
        word = rag::split_terms(word).at(0);
        // The last two words are compared by their beginnings, since a section may use them with
        // other endings than the query.
        EXPECT_TRUE(word == "вычет" || word.starts_with("лечен") || word.starts_with("зуб")) << word;
    }
    expect_error(invoke("search_reference", {{"query", " \n"}}), "Введите, что искать в справочнике", "a blank query");
}

// A query is bounded before any of it is split into terms: a pasted page, or
// one word of a million letters, is searched by its beginning, and the
// answer says what was left out.
TEST_F(ReferenceCommands, ALongQueryIsSearchedByItsBeginningAndSaysSo) {
    const std::string by_characters = "Запрос длинный: искали по первым 300 знакам.";
    const std::string by_words = "Запрос длинный: искали по первым 24 словам.";
    std::string many_words;
    // Thirty times six characters is 180, below the 300-character bound, so only the bound of 24
    // words can cut this query.
    for (int i = 0; i < 30; ++i) many_words += "вычет ";
    std::string letters;
    for (int i = 0; i < 1'000'000; ++i) letters += "ж";
    struct Case {
        const char* name;
        std::string query;
        nlohmann::json cut;
    };
    // The first query has exactly 24 words and fewer than 300 characters: it reaches the word
    // bound without passing it, so nothing is cut and the answer holds null.
    const Case cases[] = {
        {"24 words", "вычет за лечение зубов и ещё двадцать слов: один два три четыре пять шесть семь восемь девять "
                     "десять одиннадцать двенадцать тринадцать четырнадцать пятнадцать шестнадцать",
         nullptr},
        {"30 words", many_words, by_words},
        {"a word of a million letters", letters, by_characters},
        {"a pasted page", "вычет " + std::string(400'000, '-'), by_characters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = invoke("search_reference", {{"query", c.query}});
        ASSERT_EQ(found.kind, runtime::CommandAnswer::Kind::Success) << found.payload.substr(0, 200);
        const auto answer = nlohmann::json::parse(found.payload);
        ASSERT_TRUE(answer.is_object()) << found.payload.substr(0, 200);
        EXPECT_EQ(answer["cut"], c.cut);
        // The hits may be empty, as a word of one repeated letter need not match anything; only
        // the shape of the answer is required.
        EXPECT_TRUE(answer["hits"].is_array());
    }
}

}  // namespace
}  // namespace quillon::app
