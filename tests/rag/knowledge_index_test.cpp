#include "rag/knowledge_index.h"

#include <cmath>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rag/search_words.h"
#include "rag/split_terms.h"
#include "rag/unicode_text.h"

namespace quillon::rag {
namespace {

using Terms = std::vector<std::string>;

TEST(SplitTerms, LowerCasesFoldsYoCutsAtEverythingButLettersAndNumbersAndStems) {
    const struct {
        const char* text;
        Terms terms;
    } cases[] = {
        {"Налоговый вычет: ЁЛКА, 2024 г.", {"налогов", "вычет", "елк", "2024"}},
        // Stop words give no term, short or long, Russian or English («это»,
        // «почему», «the», «about»); other words of three letters do.
        {"the cat sat about it", {"cat", "sat"}},
        {"почему это такой большой чек", {"больш", "чек"}},
        // Latin words by the English stemmer.
        {"self-employed", {"self", "employ"}},
        // Two Cyrillic letters are four bytes but two characters; the length
        // is the word's, before stemming.
        {"дом дома на иск", {"дом", "дом", "иск"}},
        // Full case mapping: a final capital sigma becomes the final form;
        // a script without a stemmer keeps its words whole.
        {"ΟΔΟΣ", {"οδος"}},
        // Superscript digits are numbers (No); a combining accent is not a
        // letter, so it cuts the word; a number is not stemmed.
        {"x²³⁴ cafe\xCC\x81s 3-НДФЛ 2024", {"²³⁴", "cafe", "ндфл", "2024"}},
        // Digits glued to letters are two words.
        {"3ндфл 250к 2024г за 2ndfl", {"ндфл", "250", "2024", "ndfl"}},
        // Letter numbers (Nl) count too; apostrophes, «quotes», dashes and
        // the rouble sign separate.
        {"Ⅻвек «рубль»—1000₽ д'Артаньян", {"ⅻвек", "рубл", "1000", "артанья"}},
        {"", {}},
        {"вычет вычеты", {"вычет", "вычет"}},
        // The nominative of a noun in «-ит» is not cut like a verb.
        {"кредит кредита лимит", {"кредит", "кредит", "лимит"}},
        // Abbreviations people ask by are terms, whole, in capitals or not;
        // other two-letter words are not.
        {"ИНН в МФЦ, мфо и ИП, ой", {"инн", "мфц", "мфо", "ип"}},
        {"что где как", {}},
        // Forms of stop words («какому» would stem to «как») and the forms of
        // «делать» say nothing of a subject either.
        {"к какому врачу, что делать, сделал типа", {"врач"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_terms(c.text), c.terms) << c.text;
        // The words word_spans finds give the same terms, each its own.
        std::vector<std::string> by_words;
        for (const WordSpan& word : word_spans(c.text))
            for (std::string& term : split_terms(std::string_view(c.text).substr(word.start, word.end - word.start)))
                by_words.push_back(std::move(term));
        EXPECT_EQ(by_words, c.terms) << c.text;
    }
}

std::vector<std::string> texts_of(const KnowledgeIndex& index) {
    std::vector<std::string> texts;
    for (const auto& passage : index.passages) texts.push_back(passage.text);
    return texts;
}

TEST(KnowledgePassages, SectionsBeginAtLinesStartingWithTwoNumberSignsAndASpace) {
    const struct {
        const char* document;
        std::vector<std::string> passages;
    } cases[] = {
        {"## A\ntext\n## B\nmore\n", {"## A\ntext", "## B\nmore"}},
        {"intro\n## A\nx", {"intro", "## A\nx"}},
        {"## A\n##A\n### B\n# C\n", {"## A\n##A\n### B\n# C"}},
        {"## A\r\ntext\r\n## B\r\nmore", {"## A\ntext", "## B\nmore"}},
        // A heading alone is a passage; blank text before the first heading
        // is not.
        {"\n  \n## A\n## B\nx\n\n", {"## A", "## B\nx"}},
        // A carriage return not before a line feed stays.
        {"## A\rB\n", {"## A\rB"}},
        {" \n\t\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_into_passages(c.document), c.passages) << c.document;

    // Passages never span documents, and identical ones stay separate.
    const std::vector<std::string> documents = {"## A\nx\n## B", "tail of nothing\n## A\nx"};
    EXPECT_EQ(texts_of(build_knowledge_index(documents)),
              (std::vector<std::string>{"## A\nx", "## B", "tail of nothing", "## A\nx"}));
}

TEST(KnowledgeIndex, CountsTermsPerPassageAndWeighsThemByHowManyPassagesHoldThem) {
    const std::vector<std::string> documents = {
        "## Возврат товара\nвозврат возвраты чека",
        "## Возврат услуги\nуслуга",
        "## Возврат вклада\nвклад",
    };
    const KnowledgeIndex index = build_knowledge_index(documents);
    ASSERT_EQ(index.passages.size(), 3u);
    // Each distinct term once, in the order of its first occurrence, with its count.
    const Passage& first = index.passages[0];
    ASSERT_EQ(first.terms.size(), 3u);
    const struct {
        const char* term;
        std::uint32_t count;
    } expected[] = {{"возврат", kHeadingTermWeight + 2}, {"товар", kHeadingTermWeight}, {"чек", 1}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(first.terms[i].term, expected[i].term) << i;
        EXPECT_EQ(first.terms[i].count, expected[i].count) << expected[i].term;
        // Found by exact lookup, whatever its place in the alphabet.
        const PassageTerm* found = first.find_term(expected[i].term);
        ASSERT_NE(found, nullptr) << expected[i].term;
        EXPECT_EQ(found, &first.terms[i]) << expected[i].term;
    }
    // Only stems are terms.
    for (const char* absent : {"возвр", "возвраты", "товара", "", "яяяя"})
        EXPECT_EQ(first.find_term(absent), nullptr) << absent;

    EXPECT_FLOAT_EQ(index.idf.at("возврат"), std::log(2.0f));  // in all three
    EXPECT_FLOAT_EQ(index.idf.at("товар"), std::log(4.0f));    // in one of three
    EXPECT_EQ(index.idf.size(), 5u);  // возврат, товар, чек, услуг, вклад
    // Every term, repeats included, the heading's weighed.
    EXPECT_EQ(first.length, 2 * kHeadingTermWeight + 3);
    // Each term's passages, in passage order, with its counts there.
    const auto& postings = index.postings.at("возврат");
    ASSERT_EQ(postings.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(postings[i].passage, i);
        EXPECT_EQ(postings[i].count, i == 0 ? kHeadingTermWeight + 2 : kHeadingTermWeight);
    }
    EXPECT_EQ(index.postings.size(), index.idf.size());
    EXPECT_FLOAT_EQ(index.average_length, static_cast<float>(2 * kHeadingTermWeight + 3 + 2 * (2 * kHeadingTermWeight + 1)) / 3.0f);

    // Passages already cut, as of a person's document, have no headings:
    // every line counts once.
    const KnowledgeIndex pages = build_passage_index(std::vector<std::string>{"## Возврат товара\nвозврат возвраты чека"});
    ASSERT_EQ(pages.passages.size(), 1u);
    EXPECT_EQ(pages.passages[0].terms.front().count, 3u);
    EXPECT_EQ(pages.passages[0].length, 5u);

    // A passage of short words only has no terms.
    const KnowledgeIndex short_words = build_knowledge_index(std::vector<std::string>{"## Да\nот и до"});
    ASSERT_EQ(short_words.passages.size(), 1u);
    EXPECT_TRUE(short_words.passages[0].terms.empty());
    EXPECT_TRUE(short_words.idf.empty());

    const KnowledgeIndex empty = build_knowledge_index({});
    EXPECT_TRUE(empty.passages.empty());
    EXPECT_TRUE(empty.idf.empty());
}

TEST(SearchWords, BlocksAreKeyedByAPassagesFirstLineAndHoldTheLinesAfterIt) {
    const struct {
        const char* text;
        std::vector<std::pair<std::string, std::string>> blocks;
    } cases[] = {
        {"# Title\nвб, озон\n## A\nкоммуналка\nплатежка\n", {{"# Title", "вб, озон\n"}, {"## A", "коммуналка\nплатежка\n"}}},
        // Carriage returns go with their line feeds; words before the first
        // key belong to no passage; a final line without a line feed counts.
        {"лишнее\r\n## A\r\nслово\r\n## B\nпоследнее", {{"## A", "слово\n"}, {"## B", "последнее\n"}}},
        // A key given twice is two blocks; a key with no words is one.
        {"## A\nраз\n## A\nдва\n## C", {{"## A", "раз\n"}, {"## A", "два\n"}, {"## C", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> blocks;
        for (const SearchWordsBlock& block : parse_search_words(c.text)) blocks.emplace_back(block.passage_first_line, block.words);
        EXPECT_EQ(blocks, c.blocks) << c.text;
    }
}

TEST(SearchWords, ArePassageTermsOutsideItsTextAndItsLength) {
    const std::vector<std::string> documents = {
        "# Покупки\nо покупках\n## Маркетплейсы\nзаказ на маркетплейсе\n## Гарантия\nгарантийный ремонт",
        "## Коммунальные платежи\nплата за жильё",
    };
    const std::vector<std::string> words = {
        // The second document's heading names no passage of the first; the
        // first document's "## Гарантия" block comes twice and both count.
        "## Маркетплейсы\nвайлдберис, вб\n## Гарантия\nполомка\n## Коммунальные платежи\nкоммуналка\n## Гарантия\nполомка",
        "## Коммунальные платежи\nкоммуналка, квартплата",
    };
    const KnowledgeIndex plain = build_knowledge_index(documents);
    const KnowledgeIndex index = build_knowledge_index(documents, words);
    ASSERT_EQ(index.passages.size(), 4u);
    for (std::size_t i = 0; i < index.passages.size(); ++i) {
        // What the model, the person and the vectors see is unchanged.
        EXPECT_EQ(index.passages[i].text, plain.passages[i].text);
        EXPECT_EQ(index.passages[i].length, plain.passages[i].length);
    }
    const struct {
        std::size_t passage;
        const char* term;
        std::uint32_t count;  // 0: the passage does not hold it
    } cases[] = {
        {1, "вайлдберис", 1}, {1, "маркетплейс", kHeadingTermWeight + 1}, {1, "поломк", 0}, {1, "коммуналк", 0},
        {2, "поломк", 2},     {0, "вайлдберис", 0},  {3, "коммуналк", 1}, {3, "квартплат", 1},
    };
    for (const auto& c : cases) {
        const PassageTerm* term = index.passages[c.passage].find_term(c.term);
        EXPECT_EQ(term ? term->count : 0u, c.count) << c.passage << " " << c.term;
    }
    // A short word of the list is no term, as in a passage («вб»); the
    // passage's own terms keep their order, the search words' follow.
    EXPECT_EQ(index.passages[1].find_term("вб"), nullptr);
    EXPECT_EQ(index.passages[1].terms.front().term, "маркетплейс");
    EXPECT_EQ(index.passages[1].terms.back().term, "вайлдберис");
    // Search words are searched and weighed like the passages' own words.
    EXPECT_FLOAT_EQ(index.idf.at("коммуналк"), std::log(4.0f / 1.0f + 1.0f));
    EXPECT_EQ(index.postings.at("коммуналк").front().passage, 3u);
}

TEST(KnowledgeIndex, ConcurrentFirstCallersShareTheOneBuiltIndex) {
    std::vector<std::future<const KnowledgeIndex*>> callers;
    for (int i = 0; i < 8; ++i)
        callers.push_back(std::async(std::launch::async, [] { return &knowledge_index(); }));
    const KnowledgeIndex* first = callers.front().get();
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_FALSE(first->passages.empty());
}

}  // namespace
}  // namespace quillon::rag
