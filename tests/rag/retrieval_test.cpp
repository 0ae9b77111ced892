#include "rag/retrieval.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rag/spelling_distance.h"
#include "rag/split_terms.h"

namespace quillon::rag {
namespace {

using Indices = std::vector<std::size_t>;

KnowledgeIndex index_of(std::vector<std::string> documents) { return build_knowledge_index(documents); }

Indices passages_of(const std::vector<FusedPassage>& fused) {
    Indices indices;
    for (const auto& f : fused) indices.push_back(f.passage);
    return indices;
}

// The ranking without the answers' floor, whose least score is for the
// weights of the real corpus, not of these few passages.
std::vector<FusedPassage> rank(const KnowledgeIndex& index, const std::vector<RankingQuery>& queries,
                               const PassageVectorSet* vectors = nullptr) {
    return rank_passages(index, queries, vectors, kRetrievedPassageCount, kNoFloor);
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

TEST(TermScoring, FormsOfAWordMatchAndOtherWordsDoNot) {
    // Each case: a passage's word and a question's word, in forms people
    // type; the question finds the passage exactly when they should match.
    const struct {
        const char* passage_word;
        const char* question_word;
        bool match;
    } cases[] = {
        // Cases and numbers of nouns and adjectives.
        {"кадастровая", "кадастровую", true},
        {"стоимость", "стоимости", true},
        {"вычет", "вычетов", true},
        {"паспорта", "паспорт", true},
        {"квартира", "квартиру", true},
        {"мошенники", "мошенникам", true},
        {"прописка", "прописку", true},
        // A noun in «-ит», whose nominative Snowball cuts like a verb.
        {"кредита", "кредит", true},
        {"кредит", "кредиты", true},
        {"лимит", "лимита", true},
        {"депозиту", "депозит", true},
        // Verb forms.
        {"платить", "платил", true},
        {"звонить", "звонят", true},
        {"вернули", "вернул", true},
        {"сломался", "сломанный", true},
        // «ё» and «е», in either place.
        {"ёлка", "елки", true},
        {"расчет", "расчёт", true},
        // One root with another word-forming suffix: related, at a lower weight.
        {"страхования", "страховку", true},
        {"мошенническими", "мошенники", true},
        // A short word that only begins a longer one is another word.
        {"долг", "долгосрочных", false},
        {"банк", "банкротом", false},
        {"налоги", "налоговый", false},
    };
    for (const auto& c : cases) {
        const KnowledgeIndex index = index_of({std::string("## Раздел\n") + c.passage_word, "## Другое\nтекст"});
        const std::vector<std::string> terms = query_terms(c.question_word);
        EXPECT_EQ(term_score(index, index.passages[0], terms) > 0.0f, c.match)
            << c.passage_word << " / " << c.question_word;
    }
}

TEST(TermScoring, ASectionNamedForTheQuestionsWordsComesBeforeOneThatSaysThemInPassing) {
    // The second says each word twice in its text, the first once, in its
    // heading: the heading names what a section is about.
    const KnowledgeIndex index = index_of({
        "## Возврат товара\nсрок четырнадцать дней",
        "## Гарантия\nтовар в ремонте, возврат денег за товар, возврат",
        "## Другое\nтекст",
    });
    const std::vector<std::string> terms = query_terms("возврат товара");
    EXPECT_GT(term_score(index, index.passages[0], terms), term_score(index, index.passages[1], terms));
    // A person's pages have no headings: there the second line's repeats win.
    const KnowledgeIndex pages = build_passage_index(std::vector<std::string>{
        "Возврат товара\nсрок четырнадцать дней", "Гарантия\nтовар в ремонте, возврат денег за товар, возврат",
        "Другое\nтекст"});
    EXPECT_LT(term_score(pages, pages.passages[0], terms), term_score(pages, pages.passages[1], terms));
}

TEST(TermScoring, WordsAQuestionSaysTogetherCountMoreWhereAPassageSaysThemTogether) {
    const KnowledgeIndex index = build_passage_index(std::vector<std::string>{
        "налог за лечение, клиника, вернуть",  // 0: «вернуть» and «налог» apart
        "клиника: вернуть налог за лечение",   // 1: the same terms, together
        "лечение, налог вернуть",              // 2: within two terms, the other way round
        "текст",
    });
    const std::vector<std::string> terms = query_terms("вернуть налог");
    ASSERT_EQ(terms.size(), 2u);
    const float rarer = std::min(index.idf.at(terms[0]), index.idf.at(terms[1]));
    EXPECT_EQ(near_terms_score(index, index.passages[0], terms), 0.0f);
    EXPECT_FLOAT_EQ(near_terms_score(index, index.passages[1], terms), kNearTermsWeight * rarer);
    EXPECT_FLOAT_EQ(near_terms_score(index, index.passages[2], terms), kNearTermsWeight * rarer);
    // The first two differ only by it; the postings rank them as the
    // scores do.
    EXPECT_FLOAT_EQ(term_score(index, index.passages[1], terms) - term_score(index, index.passages[0], terms),
                    kNearTermsWeight * rarer);
    EXPECT_EQ(word_match_list(index, terms), (Indices{2, 1, 0}));
    // Words the question does not say one after the other form no pair.
    EXPECT_EQ(near_terms_score(index, index.passages[1], query_terms("вернуть деньги, налог")), 0.0f);
}

TEST(TermScoring, RepeatsSaturateAndLongPassagesCountLess) {
    const KnowledgeIndex index = build_passage_index(std::vector<std::string>{
        "пенсия\nпенсия",                                           // 0: two terms
        "пенсия\nпенсия пенсии пенсию пенсией",                     // 1: five, all the word
        "пенсия\nвозраст стаж баллы заявление фонд выплата размер", // 2: eight, the word once
    });
    const std::vector<std::string> terms = query_terms("пенсия");
    const float weight = index.idf.at(terms.front());
    const float average = index.average_length;
    ASSERT_FLOAT_EQ(average, 5.0f);
    const auto bm25 = [&](float count, float length) {
        return weight * count * (kTermSaturation + 1.0f) /
               (count + kTermSaturation * (1.0f - kLengthNormalisation + kLengthNormalisation * length / average));
    };
    EXPECT_FLOAT_EQ(term_score(index, index.passages[0], terms), bm25(2, 2));
    EXPECT_FLOAT_EQ(term_score(index, index.passages[1], terms), bm25(5, 5));
    EXPECT_FLOAT_EQ(term_score(index, index.passages[2], terms), bm25(1, 8));
    // Five mentions are worth less than five times two; the short passage
    // that is all about the word is not outweighed by the long one.
    EXPECT_LT(term_score(index, index.passages[1], terms), 2.5f * term_score(index, index.passages[0], terms));
    EXPECT_GT(term_score(index, index.passages[0], terms), term_score(index, index.passages[2], terms));
    // The tool that explains a score adds up to it.
    const PassageTerm* matched = matching_passage_term(index.passages[1], terms.front());
    ASSERT_NE(matched, nullptr);
    EXPECT_FLOAT_EQ(matched_term_score(index, index.passages[1], *matched),
                    term_score(index, index.passages[1], terms));
}

TEST(TermScoring, AStemOfTheSameRootCountsAtItsWeightOnlyWhereTheTermIsAbsent) {
    const KnowledgeIndex index = index_of({
        "## Условия\nстрахование жизни",      // 0: only the related stem
        "## Условия\nстраховка жизни",        // 1: the question's own stem
        "## Условия\nстраховка страхование",  // 2: both
        "## Другое\nтекст жизни",             // 3: neither
    });
    const std::vector<std::string> terms = query_terms("страховку");
    ASSERT_EQ(related_terms(index, terms.front()), (std::vector<std::string_view>{"страхован"}));
    const PassageTerm* own = index.passages[1].find_term(terms.front());
    const PassageTerm* related = index.passages[0].find_term("страхован");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(related, nullptr);
    EXPECT_FLOAT_EQ(term_score(index, index.passages[0], terms),
                    kRelatedTermWeight * matched_term_score(index, index.passages[0], *related));
    EXPECT_FLOAT_EQ(term_score(index, index.passages[1], terms), matched_term_score(index, index.passages[1], *own));
    // The term itself replaces its relative's part: it is not added to it.
    EXPECT_FLOAT_EQ(term_score(index, index.passages[2], terms),
                    matched_term_score(index, index.passages[2], *index.passages[2].find_term(terms.front())));
    EXPECT_EQ(term_score(index, index.passages[3], terms), 0.0f);
    // The postings give the same order as the scores one by one.
    EXPECT_EQ(word_match_list(index, terms), (Indices{1, 2, 0}));
    // A stem shorter than the root has no relatives: «налог» is not «налогов».
    EXPECT_TRUE(related_terms(index_of({"## Налоги\nналоговый налоги"}), "налог").empty());
}

TEST(SpellingDistance, OneCharacterInsertedRemovedReplacedOrTwoSwapped) {
    const struct {
        const char* a;
        const char* b;
        bool within;
    } cases[] = {
        {"телефон", "телефон", true},
        {"телефон", "телифон", true},      // replaced (two bytes for two)
        {"лечен", "лечн", true},           // removed
        {"коммуналк", "комуналк", true},   // removed, in the middle
        {"вайлдберис", "вайлбдерис", true},// neighbours swapped
        {"shop", "shops", true},           // added at the end
        {"телефон", "тилифон", false},     // two replaced
        {"вайлдберис", "вайлдбериззз", false},
        {"абв", "бва", false},             // each moved by one
        {"", "я", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(within_one_edit(c.a, c.b), c.within) << c.a << " / " << c.b;
        EXPECT_EQ(within_one_edit(c.b, c.a), c.within) << c.b << " / " << c.a;
    }
}

TEST(TermScoring, AWordSpeltWrongIsFoundByItsNearSpellingAtItsWeight) {
    const KnowledgeIndex index = index_of({
        "## Лечение\nвычет за лечение зубов",  // 0
        "## Суд\nиск в суд",                   // 1
        "## Другое\nтекст",                    // 2
    });
    // «лечние» is «лечн», which no passage holds: «лечен» stands in for it.
    const std::vector<std::string> misspelt = query_terms("лечние");
    ASSERT_EQ(near_spellings(index, misspelt.front()), (std::vector<std::string_view>{"лечен"}));
    const PassageTerm* right = index.passages[0].find_term("лечен");
    ASSERT_NE(right, nullptr);
    EXPECT_FLOAT_EQ(term_score(index, index.passages[0], misspelt),
                    kNearSpellingWeight * matched_term_score(index, index.passages[0], *right));
    EXPECT_EQ(word_match_list(index, misspelt), (Indices{0}));
    // A term a passage holds has no near spellings; nor has a short one
    // («сад» is not «суд»), nor one whose first letter is wrong.
    EXPECT_TRUE(near_spellings(index, "лечен").empty());
    EXPECT_TRUE(word_match_list(index, query_terms("сад")).empty());
    EXPECT_TRUE(word_match_list(index, query_terms("мечение")).empty());
}

TEST(WordMatches, TheDocumentWithMoreSectionsThatMatchLeads) {
    const std::vector<std::string> documents = {
        // One section, the best match alone.
        "## Пени\nпристав пристав пристав зарплата взыскание налога",
        // Two sections, each a little behind it.
        "## Удержания\nзарплата пристав удержание\n## Приказ\nпристав приказ отмена",
        "## Другое\nтекст",
    };
    const KnowledgeIndex index = build_knowledge_index(documents);
    const std::vector<std::string> terms = query_terms("пристав зарплата");
    const float alone = term_score(index, index.passages[0], terms);
    const float first = term_score(index, index.passages[1], terms);
    const float second = term_score(index, index.passages[2], terms);
    ASSERT_GT(alone, first);
    ASSERT_GT(first + kDocumentEvidenceShare * second, alone);
    EXPECT_EQ(word_match_list(index, terms), (Indices{1, 0, 2}));
    // For an answer, another document's passage is measured against the
    // leading document's evidence: this one outscored the leading passage
    // alone and holds a word it lacks («взыскание»), yet does not reach 90 %
    // of that evidence, so it is the leading one's rival, not a second source.
    const KnowledgeIndex rivals = build_knowledge_index(std::vector<std::string>{
        "## Пени\nпристав взыскание налога долг пени",
        "## Удержания\nзарплата долг взнос пристав\n## Приказ\nпристав долг взнос зарплата",
        "## Другое\nтекст",
    });
    const std::vector<std::string> more_words = query_terms("пристав зарплата взыскание");
    const float rival = term_score(rivals, rivals.passages[0], more_words);
    const float lead = term_score(rivals, rivals.passages[1], more_words);
    ASSERT_GT(rival, lead);
    ASSERT_LT(rival, kAnswerFloor.least_share_elsewhere * (1.0f + kDocumentEvidenceShare) * lead);
    ASSERT_GT(rival, kAnswerFloor.least_share_elsewhere * lead);
    EXPECT_EQ(word_match_list(rivals, more_words), (Indices{1, 0, 2}));
    const WordFloor shares_only{0.0f, kAnswerFloor.least_share_of_best, kAnswerFloor.least_share_elsewhere};
    EXPECT_EQ(word_match_list(rivals, more_words, shares_only), (Indices{1, 2}));
    // The same sections in one document stay in score order.
    const KnowledgeIndex one = build_knowledge_index(std::vector<std::string>{documents[0] + "\n" + documents[1], documents[2]});
    ASSERT_FLOAT_EQ(term_score(one, one.passages[0], terms), alone);
    EXPECT_EQ(word_match_list(one, terms), (Indices{0, 1, 2}));
}

TEST(WordMatches, TheFloorKeepsRealMatchesNearTheBest) {
    const KnowledgeIndex index = index_of({
        "## Пенсия\nпенсия пенсия стаж",   // 0: the best for «пенсия стаж»
        "## Стаж\nстаж работы",             // 1: one of the two words
        "## Пенсия\nпенсия",                // 2
        "## Другое\nтекст",                 // 3
    });
    const std::vector<std::string> terms = query_terms("пенсия стаж");
    std::vector<float> scores;
    for (const Passage& passage : index.passages) scores.push_back(term_score(index, passage, terms));
    ASSERT_GT(scores[0], scores[2]);
    ASSERT_GT(scores[2], 0.0f);
    EXPECT_EQ(word_match_list(index, terms), (Indices{0, 2, 1}));
    // A share of the best: the passages that fall below it go.
    const float share = scores[2] / scores[0];
    EXPECT_EQ(word_match_list(index, terms, {0.0f, share - 0.001f}), (Indices{0, 2}));
    EXPECT_EQ(word_match_list(index, terms, {0.0f, share + 0.01f}), (Indices{0}));
    // A least score: nothing is left when no passage reaches it.
    EXPECT_EQ(word_match_list(index, terms, {scores[0], 0.0f}), (Indices{0}));
    EXPECT_TRUE(word_match_list(index, terms, {scores[0] + 0.01f, 0.0f}).empty());
}

// One word in common with a message of several is weak evidence: such a
// passage must reach the floor's higher score for it, while a passage that
// holds two of the words, or one that matches a one-word query, needs only
// the least score.
TEST(WordMatches, AMatchByOneWordOfSeveralMustScoreHigher) {
    const KnowledgeIndex index = index_of({
        "## Банкротство\nдела о банкротстве ведёт суд",  // 0: «дела» alone of «как дела с погодой»
        "## Суд\nсуд решает дела быстро",                // 1: «дела» and «суд»
        "## Вклад\nвклад и проценты",                    // 2
    });
    const auto scores_of = [&](const std::vector<std::string>& terms) {
        std::vector<float> scores;
        for (const Passage& passage : index.passages) scores.push_back(term_score(index, passage, terms));
        return scores;
    };
    const std::vector<std::string> greeting = query_terms("как дела с погодой?");
    ASSERT_EQ(greeting.size(), 2u) << "«погодой» is a term no passage holds";
    const float one_word = scores_of(greeting)[0];
    ASSERT_GT(one_word, 0.0f);
    const WordFloor floor{0.0f, 0.0f, 0.0f, one_word + 0.01f};
    EXPECT_TRUE(word_match_list(index, greeting, floor).empty());
    EXPECT_EQ(word_match_list(index, greeting, {0.0f, 0.0f, 0.0f, one_word}), (Indices{0, 1}));
    // Two of the query's words: the least score is enough, where the
    // passage holding one of them falls short.
    const std::vector<std::string> two_words = query_terms("суд решает");
    const std::vector<float> two_word_scores = scores_of(two_words);
    ASSERT_GT(two_word_scores[0], 0.0f);
    EXPECT_EQ(word_match_list(index, two_words, {0.0f, 0.0f, 0.0f, two_word_scores[1] + 0.01f}), (Indices{1}));
    // A one-word query: its word alone is all it says.
    EXPECT_EQ(word_match_list(index, query_terms("дела"), floor).size(), 2u);
}

TEST(WordMatches, AnotherDocumentsPassageMustBeNearlyAsGoodAsTheBestAndAddToIt) {
    // The first document answers «пенсия стаж выплаты» best without saying
    // «выплаты»; the second has a passage that only repeats the best one's
    // words and one that adds «выплаты».
    const KnowledgeIndex index = index_of({
        "## Пенсия и стаж\nпенсия пенсия стаж стаж стаж",
        "## Правила\nпенсия стаж правила\n## Сроки\nвыплаты пенсия сроки",
    });
    ASSERT_EQ(index.passages.size(), 3u);
    EXPECT_EQ(index.passages[0].document, 0u);
    EXPECT_EQ(index.passages[1].document, 1u);
    EXPECT_EQ(index.passages[2].document, 1u);
    const std::vector<std::string> terms = query_terms("пенсия стаж выплаты");
    std::vector<float> scores;
    for (const Passage& passage : index.passages) scores.push_back(term_score(index, passage, terms));
    ASSERT_GT(scores[0], scores[1]);
    ASSERT_GT(scores[0], scores[2]);
    const float lower = std::min(scores[1], scores[2]) / scores[0];
    const float adding = scores[2] / scores[0];
    // Nearly as good as the best: the passage that adds a word of the
    // question stays, the one that repeats the best one's words goes.
    EXPECT_EQ(hold_a_term_best_lacks(index, terms, 0, std::vector<std::size_t>{1, 2}), (std::vector<bool>{false, true}));
    EXPECT_EQ(word_match_list(index, terms, {0.0f, 0.0f, lower - 0.01f}), (Indices{0, 2}));
    // Below its share, the adding one goes too.
    EXPECT_EQ(word_match_list(index, terms, {0.0f, 0.0f, adding + 0.01f}), (Indices{0}));
    // Without the share neither rule applies.
    const Indices all = scores[1] > scores[2] ? Indices{0, 1, 2} : Indices{0, 2, 1};
    EXPECT_EQ(word_match_list(index, terms, {0.0f, 0.0f, 0.0f}), all);
    // Passages alone are one document: the rule never applies among them.
    const KnowledgeIndex alone =
        build_passage_index(std::vector<std::string>{"пенсия пенсия стаж стаж стаж", "пенсия стаж правила"});
    EXPECT_EQ(word_match_list(alone, terms, {0.0f, 0.0f, 1.0f}), (Indices{0, 1}));
}

TEST(WordMatches, RankByScoreKeepPassageOrderOnTiesAndStopAtTen) {
    std::vector<std::string> documents;
    for (int i = 0; i < 12; ++i) documents.push_back("## Раздел\nпенсия");
    documents.push_back("## Пенсия\nпенсия пенсия");
    const KnowledgeIndex index = index_of(documents);
    const std::vector<std::string> terms = query_terms("пенсия");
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
    // «Паспорт» and «паспорта» are one term, said twice: passage 2 leads
    // the second query, and passage 1 is second in both.
    EXPECT_FLOAT_EQ(fused[1].score, 2.0f / 62.0f);
    EXPECT_FLOAT_EQ(fused[2].score, 1.0f / 61.0f);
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
    // Words that give no term (short ones and stop words) still find by
    // similarity.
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
    EXPECT_EQ(retrieve_passages(index, engine, vectors, {"в магазине"}, kNoFloor),
              (std::vector<std::string>{"## Возврат товара\nчек магазин"}));
    EXPECT_TRUE(retrieve_passages(index, engine, vectors, {""}, kNoFloor).empty());
    EXPECT_TRUE(retrieve_passages(index, engine, vectors, {}, kNoFloor).empty());
    EXPECT_EQ(vectors.current(), nullptr);
}

}  // namespace
}  // namespace quillon::rag
