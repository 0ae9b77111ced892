#include "rag/retrieval.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::rag {
namespace {

using Indices = std::vector<std::size_t>;

KnowledgeIndex index_of(std::vector<std::string> documents) { return build_knowledge_index(documents); }

Indices passages_of(const std::vector<FusedPassage>& fused) {
    Indices indices;
    for (const auto& f : fused) indices.push_back(f.passage);
    return indices;
}

std::vector<FusedPassage> rank(const KnowledgeIndex& index, const std::vector<RankingQuery>& queries,
                               const PassageVectorSet* vectors = nullptr) {
    return rank_passages(index, queries, vectors);
}

// A unit vector in the plane of the first two axes whose dot product with
// (1, 0, …) is exactly similarity.
std::vector<float> at_similarity(float similarity, std::size_t dimension = 4) {
    std::vector<float> vector(dimension, 0.0f);
    vector[0] = similarity;
    vector[1] = std::sqrt(1.0f - similarity * similarity);
    return vector;
}
const std::vector<float> kQueryVector = {1.0f, 0.0f, 0.0f, 0.0f};

TEST(TermScoring, APrefixMatchesInBothDirectionsWithTheWeightOfThePassagesTerm) {
    const KnowledgeIndex index = index_of({"## Налоговый вычет\nналоговый налоговый", "## Налог\nналог", "## Пенсия"});
    const Passage& deduction = index.passages[0];
    const Passage& tax = index.passages[1];
    const float weight = index.idf.at("налоговый");

    const std::vector<std::string> short_term = {"налог"};
    EXPECT_FLOAT_EQ(term_score(deduction, short_term, index.idf), 3 * weight);
    const std::vector<std::string> sibling = {"налоги"};
    EXPECT_FLOAT_EQ(term_score(deduction, sibling, index.idf), 0.0f);  // neither is a prefix of the other
    EXPECT_FLOAT_EQ(term_score(tax, sibling, index.idf), 2 * index.idf.at("налог"));
    const std::vector<std::string> longer_term = {"налоговыйкодекс"};
    EXPECT_FLOAT_EQ(term_score(deduction, longer_term, index.idf), 3 * weight);
    const std::vector<std::string> terms = {"налоговый", "вычет"};
    EXPECT_FLOAT_EQ(term_score(tax, terms, index.idf), 2 * index.idf.at("налог"));
    EXPECT_FLOAT_EQ(term_score(index.passages[2], terms, index.idf), 0.0f);
}

TEST(TermScoring, TheQueryTermItselfCountsElseTheRelatedTermThePassageSaysFirst) {
    // In each passage the term that must count occurs once and a related
    // one twice, so a score with the wrong term's count shows.
    const KnowledgeIndex index = index_of({
        "## Последних дней\nпоследних после",            // 0
        "## Налог и налоговый вычет\nналоговый",         // 1
        "## Налоговые льготы\nналогами налогами",        // 2
        "## Налогами облагается\nналоговые налоговые",   // 3
        "## Возвратами занимается\nвозврат возврат",     // 4
        "## Возврат денег\nвозвратами возвратами",       // 5
        "## Налоговый налоговый\nналоги налоги налог",   // 6
        "## После покупки\nпоследних последних",         // 7
        "## Налоговый вычет\nналог налог",               // 8
    });
    const struct {
        const char* name;
        std::size_t passage;
        const char* query_term;
        const char* counted;
        std::uint32_t count;
    } cases[] = {
        // The query's own term is there, with a longer one that it begins,
        // said before it or after it.
        {"itself over a longer form said before it", 0, "после", "после", 1},
        {"itself over a longer form said after it", 7, "после", "после", 1},
        // The query's own term is there, with a shorter one that begins it.
        {"itself over a shorter form said before it", 1, "налоговый", "налоговый", 2},
        {"itself over a shorter form said after it", 8, "налоговый", "налоговый", 1},
        {"itself over a shorter and a longer form said before it", 6, "налог", "налог", 1},
        // Not there itself: two longer forms, the one said first counts.
        {"first of two longer forms", 2, "налог", "налоговые", 1},
        {"first of two longer forms, the other order", 3, "налог", "налогами", 1},
        // Not there itself: a longer and a shorter form, the first counts.
        {"a longer form said before a shorter one", 4, "возврата", "возвратами", 1},
        {"a shorter form said before a longer one", 5, "возврата", "возврат", 1},
    };
    for (const auto& c : cases) {
        const Passage& passage = index.passages[c.passage];
        const PassageTerm* matched = matching_passage_term(passage, c.query_term);
        ASSERT_NE(matched, nullptr) << c.name;
        EXPECT_EQ(matched->term, c.counted) << c.name;
        EXPECT_EQ(matched->count, c.count) << c.name;
        const std::vector<std::string> terms = {c.query_term};
        EXPECT_FLOAT_EQ(term_score(passage, terms, index.idf), static_cast<float>(c.count) * index.idf.at(c.counted))
            << c.name;
    }
    EXPECT_EQ(matching_passage_term(index.passages[0], "налог"), nullptr);
}

TEST(WordMatches, RankByScoreKeepPassageOrderOnTiesAndStopAtTen) {
    std::vector<std::string> documents;
    for (int i = 0; i < 12; ++i) documents.push_back("## Раздел\nпенсия");
    documents.push_back("## Пенсия\nпенсия пенсия");
    const KnowledgeIndex index = index_of(documents);
    const std::vector<std::string> terms = {"пенсия"};
    EXPECT_EQ(word_match_list(index, terms), (Indices{12, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(word_match_list(index, std::vector<std::string>{}).empty());
}

TEST(Fusion, EachListAddsOneOverSixtyPlusRank) {
    const std::vector<Indices> lists = {{4, 2}, {4}, {7, 9, 2}};
    const auto fused = fuse_ranked_lists(lists);
    ASSERT_EQ(fused.size(), 4u);
    EXPECT_EQ(fused[0].passage, 4u);
    EXPECT_FLOAT_EQ(fused[0].score, 2.0f / 61.0f);
    EXPECT_EQ(fused[1].passage, 2u);
    EXPECT_FLOAT_EQ(fused[1].score, 1.0f / 62.0f + 1.0f / 63.0f);
    EXPECT_EQ(fused[2].passage, 7u);
    EXPECT_FLOAT_EQ(fused[2].score, 1.0f / 61.0f);
    EXPECT_EQ(fused[3].passage, 9u);
    EXPECT_FLOAT_EQ(fused[3].score, 1.0f / 62.0f);
    EXPECT_TRUE(fuse_ranked_lists({}).empty());
}

TEST(Ranking, WithoutVectorsTheWordMatchesAloneDecide) {
    const KnowledgeIndex index =
        index_of({"## Возврат товара\nчек", "## Вычет на лечение\nсправка", "## Паспорт\nзамена паспорта"});
    EXPECT_EQ(passages_of(rank(index, {{"Как получить вычет?", {}}})), (Indices{1}));
    EXPECT_EQ(passages_of(rank(index, {{"паспорт потерял", {}}})), (Indices{2}));
    // Blank queries are skipped; short words are no terms.
    EXPECT_TRUE(rank(index, {{"", {}}, {"  \n", {}}}).empty());
    EXPECT_TRUE(rank(index, {{"как мне быть?", {}}}).empty());
    // Several queries add up; at most three passages come back.
    const auto fused = rank(index, {{"вычет возврат", {}}, {"паспорт вычет", {}}, {"возврат", {}}});
    EXPECT_EQ(passages_of(fused), (Indices{0, 1, 2}));
    EXPECT_FLOAT_EQ(fused[0].score, 2.0f / 61.0f);
    EXPECT_FLOAT_EQ(fused[1].score, 1.0f / 62.0f + 1.0f / 61.0f);
}

TEST(Ranking, SimilarityAdmitsFromPointEightyThreeAndVetoesWordMatchesBelow) {
    const KnowledgeIndex index = index_of({
        "## Вычет за лечение\nсправка",     // 0: shares a word, similarity 0.82
        "## Возврат товара\nчек",           // 1: no shared word, similarity 0.83
        "## Вычет за обучение\nдоговор",    // 2: shares a word, similarity 0.9
        "## Паспорт\nзамена",               // 3: neither
    });
    const PassageVectorSet vectors = {at_similarity(0.82f), at_similarity(0.83f), at_similarity(0.9f),
                                      at_similarity(0.1f)};
    const auto fused = rank(index, {{"вычет", kQueryVector}}, &vectors);
    // Passage 2 is first by words (after the veto) and by similarity.
    ASSERT_EQ(passages_of(fused), (Indices{2, 1}));
    EXPECT_FLOAT_EQ(fused[0].score, 2.0f / 61.0f);
    EXPECT_FLOAT_EQ(fused[1].score, 1.0f / 62.0f);

    // Without the query's vector the same question goes by words alone.
    EXPECT_EQ(passages_of(rank(index, {{"вычет", {}}}, &vectors)), (Indices{0, 2}));
    // Words all shorter than four letters still find by similarity.
    EXPECT_EQ(passages_of(rank(index, {{"как мне быть", kQueryVector}}, &vectors)), (Indices{2, 1}));
}

TEST(Ranking, SimilarityComparesOverTheCommonLengthAndKeepsTen) {
    std::vector<std::string> documents;
    PassageVectorSet vectors;
    for (int i = 0; i < 12; ++i) {
        documents.push_back("## Раздел");
        vectors.push_back(at_similarity(i < 11 ? 0.95f : 0.99f, i % 2 ? 4 : 2));
    }
    const auto fused = rank(index_of(documents), {{"что-нибудь", kQueryVector}}, &vectors);
    // Passage 11 leads; then passage order among equals; three returned.
    EXPECT_EQ(passages_of(fused), (Indices{11, 0, 1}));
    const std::vector<float> similarities = passage_similarities(std::vector<float>{1.0f, 0.0f, 5.0f}, vectors);
    EXPECT_FLOAT_EQ(similarities[0], 0.95f);
}

TEST(Retrieval, WithoutAnEmbeddingModelFindsByWords) {
    const KnowledgeIndex index = index_of({"## Возврат товара\nчек магазин", "## Вычет\nлечение"});
    const EmbeddingEngine engine;
    PassageVectors vectors;
    EXPECT_EQ(retrieve_passages(index, engine, vectors, {"магазинный чек"}),
              (std::vector<std::string>{"## Возврат товара\nчек магазин"}));
    EXPECT_TRUE(retrieve_passages(index, engine, vectors, {""}).empty());
    EXPECT_TRUE(retrieve_passages(index, engine, vectors, {}).empty());
    EXPECT_EQ(vectors.current(), nullptr);
}

}  // namespace
}  // namespace quillon::rag
