#include "rag/reference.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "rag/retrieval.h"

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
    for (const auto& c : cases)
        EXPECT_EQ(passage_snippet(c.passage, query_terms(c.query), c.max).text, c.expected) << c.what;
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
    EXPECT_NE(found.front().snippet.text.find("аспорт"), std::string::npos) << found.front().snippet.text;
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
    EXPECT_FALSE(found->matches.front().snippet.text.starts_with("…")) << found->matches.front().snippet.text;
    EXPECT_TRUE(found->matches.front().snippet.marks.empty()) << "the section's text lacks the word";
}

// The words of snippet that are marked.
std::vector<std::string> marked_words(const Snippet& snippet) {
    std::vector<std::string> words;
    for (const WordSpan& mark : snippet.marks) words.push_back(snippet.text.substr(mark.start, mark.end - mark.start));
    return words;
}

TEST(Reference, SearchFindsAndMarksAnotherFormOfTheQuerysWord) {
    auto found = search_reference("кадастровую стоимость");
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->matches.empty());
    const Snippet& first = found->matches.front().snippet;
    EXPECT_EQ(found->matches.front().source.document, 5u) << found->matches.front().source.heading;
    const std::vector<std::string> marked = marked_words(first);
    ASSERT_FALSE(marked.empty()) << first.text;
    for (const std::string& word : marked)
        EXPECT_TRUE(word.find("адастров") != std::string::npos || word.find("тоимост") != std::string::npos) << word;
    EXPECT_TRUE(std::find(marked.begin(), marked.end(), "кадастровая") != marked.end() ||
                std::find(marked.begin(), marked.end(), "Кадастровая") != marked.end())
        << first.text;
}

// A section's excerpt is cut around, and marks, the words the section was
// found by: the forms of the query's words, or where the section lacks one,
// the term that stood in for it (its root, a near spelling), and never a
// word that only begins like the query's.
TEST(Reference, AnExcerptMarksTheWordsTheSectionWasFoundBy) {
    const std::vector<std::string> corpus = {
        "# Документ\n\n"
        "## Кадастр\nСначала о другом. Кадастровая стоимость.\n\n"
        "## Долги\nДолг, долгу конец и долгосрочный вклад.\n\n"
        "## Банк\nБанк счёл его банкротом, банку хуже.\n\n"
        "## Страхование жизни\nКредит и прочее. Программа страхования.\n\n"
        "## Страховка\nСтрахование, страховка и страховку.\n\n"
        "## Телефон\nСломался телефон: ремонт телефона.\n\n"
        "## Ёлка\nЁлки и елка к празднику.\n\n"
        "## Паспорт\nГде получить документ.\n",
    };
    const KnowledgeIndex index = build_knowledge_index(corpus);
    struct Case {
        const char* query;
        std::size_t passage;
        const char* excerpt;
        std::vector<std::string> marked;
    };
    const Case cases[] = {
        {"кадастровую стоимость", 1, "…о другом. Кадастровая стоимость.", {"Кадастровая", "стоимость"}},
        {"долг", 2, "Долг, долгу конец и долгосрочный вклад.", {"Долг", "долгу"}},
        {"долгосрочных", 2, "…конец и долгосрочный вклад.", {"долгосрочный"}},
        {"банк", 3, "Банк счёл его банкротом, банку хуже.", {"Банк", "банку"}},
        // The section lacks «страховку»: the word of its root stands in.
        {"страховку", 4, "…Программа страхования.", {"страхования"}},
        // It has the word itself: that is marked, the one of its root is not.
        {"страховку", 5, "…страховка и страховку.", {"страховка", "страховку"}},
        {"телифон сломался", 6, "Сломался телефон: ремонт телефона.", {"Сломался", "телефон", "телефона"}},
        {"елки", 7, "Ёлки и елка к празднику.", {"Ёлки", "елка"}},
        // Only the heading says it: the excerpt starts at the start, unmarked.
        {"паспорт", 8, "Где получить документ.", {}},
    };
    for (const auto& c : cases) {
        const Passage& passage = index.passages[c.passage];
        const Snippet snippet = passage_snippet(passage.text, marked_terms(index, passage, query_terms(c.query)), 40);
        EXPECT_EQ(snippet.text, c.excerpt) << c.query;
        EXPECT_EQ(marked_words(snippet), c.marked) << c.query;
    }
}

}  // namespace
}  // namespace quillon::rag
