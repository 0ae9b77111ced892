#include "rag/reference.h"

#include <gtest/gtest.h>

namespace quillon::rag {
namespace {

TEST(Reference, ContentsNameEveryPassageByItsDocumentAndHeading) {
    const std::vector<std::string> corpus = {
        "# Первый\n\nВступление.\n\n## Раздел А\n\nТекст.\n\n## Раздел Б\nЕщё.\n",
        "# Второй\n## Только раздел\nТекст.\n",
    };
    const auto contents = build_reference_contents(corpus);
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0].document, 1u);
    EXPECT_EQ(contents[0].title, "Первый");
    ASSERT_EQ(contents[0].sections.size(), 3u);
    EXPECT_EQ(contents[0].sections[0].heading, "Первый") << "the opening passage goes by the title";
    EXPECT_EQ(contents[0].sections[1].heading, "Раздел А");
    EXPECT_EQ(contents[0].sections[2].heading, "Раздел Б");
    ASSERT_EQ(contents[1].sections.size(), 2u) << "the title line alone is a passage";
    EXPECT_EQ(contents[1].sections[1].heading, "Только раздел");
    EXPECT_EQ(contents[1].sections[1].passage, 4u) << "passages are numbered across documents";
}

TEST(Reference, TheBuiltInReferenceCoversTheWholeIndex) {
    const auto& contents = reference_contents();
    ASSERT_EQ(contents.size(), 10u);
    std::size_t next = 0;
    for (const auto& document : contents) {
        EXPECT_FALSE(document.title.empty()) << document.document;
        for (const auto& section : document.sections) {
            EXPECT_EQ(section.passage, next++) << section.heading;
            auto source = passage_source(section.passage);
            ASSERT_TRUE(source.has_value());
            EXPECT_EQ(source->document, document.document);
            EXPECT_EQ(source->heading, section.heading);
        }
    }
    EXPECT_EQ(next, knowledge_index().passages.size());
    EXPECT_EQ(reference_passage(3).value(), knowledge_index().passages[3].text);
    EXPECT_EQ(reference_passage(next).error(), "Раздел справочника не найден: " + std::to_string(next));
    EXPECT_EQ(passage_source(next).error(), "Раздел справочника не найден: " + std::to_string(next));
}

TEST(Reference, SnippetsAreReadableTextAroundTheFirstMatchingWord) {
    struct Case {
        const char* what;
        std::string passage;
        const char* query;
        std::size_t max;
        std::string expected;
    };
    const std::string long_lead(300, 'x');
    const Case cases[] = {
        {"the heading dropped, marks removed", "## Заголовок\n**Срок** — `10 дней`, см. | таблицу |", "срок", 200,
         "Срок — 10 дней , см. таблицу"},
        {"no matching word: from the beginning, cut", "## З\nОдин два три четыре пять", "паспорт", 9, "Один два…"},
        {"a match far in: the cut marked on both sides",
         "## З\n" + long_lead + " слова перед налоговым вычетом и после него ещё текст", "налоговый", 30,
         "…перед налоговым вычетом и…"},
        {"Cyrillic is cut at characters", "## З\nЖЖЖЖЖЖ", "нет", 3, "ЖЖЖ…"},
    };
    for (const auto& c : cases) EXPECT_EQ(passage_snippet(c.passage, c.query, c.max), c.expected) << c.what;
}

TEST(Reference, SearchRanksSectionsByTheAnswersRetrieval) {
    EXPECT_EQ(search_reference("  ").error(), "Введите, что искать в справочнике");
    auto search = search_reference("потерял паспорт что делать");
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->cut, "");
    const auto& found = search->matches;
    ASSERT_FALSE(found.empty());
    EXPECT_LE(found.size(), kReferenceSearchResults);
    EXPECT_EQ(found.front().source.document, 6u) << found.front().source.heading;
    EXPECT_NE(found.front().snippet.find("аспорт"), std::string::npos) << found.front().snippet;
}

TEST(Reference, AQueryIsBoundedByCharactersThenWords) {
    struct Case {
        const char* name;
        std::string query;
        std::string text;
        std::string_view cut;
    };
    std::string words_24, words_25;
    for (int i = 0; i < 24; ++i) words_24 += (i ? " слово" : "слово");
    words_25 = words_24 + "  лишнее ещё";
    std::string letters_300, letters_301;
    for (int i = 0; i < 300; ++i) letters_300 += "ж";
    letters_301 = letters_300 + "ж";
    const Case cases[] = {
        {"short", "вычет за лечение", "вычет за лечение", ""},
        {"24 words", words_24, words_24, ""},
        {"25 words: cut before the 25th", words_25, words_24 + "  ", kQueryCutAtWords},
        {"300 two-byte characters", letters_300, letters_300, ""},
        {"301: cut at a character, not a byte", letters_301, letters_300, kQueryCutAtCharacters},
        {"blank stays blank", "   ", "   ", ""},
    };
    for (const auto& c : cases) {
        const BoundedQuery bounded = bound_reference_query(c.query);
        EXPECT_EQ(bounded.text, c.text) << c.name;
        EXPECT_EQ(bounded.cut, c.cut) << c.name;
    }
}

TEST(Reference, SearchFindsASectionByTheWordsPeopleUseForIt) {
    // «вайлдберис» is nowhere in the corpus's text, only in the marketplace
    // section's search words; the excerpt then starts at the section's start.
    auto found = search_reference("вайлдберис");
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->matches.empty());
    EXPECT_EQ(found->matches.front().source.document, 1u);
    EXPECT_NE(found->matches.front().source.heading.find("Маркетплейсы"), std::string::npos)
        << found->matches.front().source.heading;
    EXPECT_FALSE(found->matches.front().snippet.starts_with("…")) << found->matches.front().snippet;
}

TEST(Reference, SearchFindsAndCutsAtAnotherFormOfTheQuerysWord) {
    auto found = search_reference("кадастровую стоимость");
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->matches.empty());
    EXPECT_EQ(found->matches.front().source.document, 5u) << found->matches.front().source.heading;
    // The excerpt is around the word as the section says it.
    EXPECT_NE(found->matches.front().snippet.find("кадастров"), std::string::npos) << found->matches.front().snippet;
    const struct {
        const char* passage;
        const char* query;
        const char* expected;
    } cases[] = {
        {"## З\nСначала о другом. Кадастровая стоимость квартиры", "кадастровую", "…Кадастровая стоимость квартиры"},
        {"## З\nДолг и прочее. Программа долгосрочных сбережений", "долгосрочных", "…долгосрочных сбережений"},
        // A word of the same root, when the section lacks the query's own,
        // and the query's own before it when it is there.
        {"## З\nКредит и прочее. Программа страхования жизни", "страховку", "…страхования жизни"},
        {"## З\nСтрахование. Страховка оформлена банком", "страховку", "…Страховка оформлена банком"},
    };
    for (const auto& c : cases) EXPECT_EQ(passage_snippet(c.passage, c.query, 35), c.expected) << c.query;
}

}  // namespace
}  // namespace quillon::rag
