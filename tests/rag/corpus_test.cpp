// The built-in corpus as the program carries it: its shape (ten documents in
// their order, each cut into passages of a useful size) and what it gives
// everyday questions when retrieval has only their words to go by, as it does
// before the embedding model has loaded.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rag/knowledge_index.h"
#include "rag/retrieval.h"

namespace quillon::rag {
namespace {

constexpr std::size_t kMinDocumentBytes = 16 * 1024, kMaxDocumentBytes = 28 * 1024;
constexpr std::size_t kMinPassageBytes = 200, kMaxPassageBytes = 4000;
constexpr std::size_t kMinPassagesPerDocument = 5;

TEST(Corpus, TenDocumentsInTheirOrderEachCutIntoPassagesOfAUsefulSize) {
    const char* const titles[] = {
        "# Покупка товаров", "# Работы и услуги", "# НДФЛ", "# Налоговые вычеты",
        "# Налоги на имущество и занятость", "# Госуслуги и документы", "# Социальные выплаты и пенсии",
        "# Жильё и ЖКХ", "# Кредиты и долги", "# Личные финансы и защита от мошенничества",
    };
    const auto documents = builtin_documents();
    ASSERT_EQ(documents.size(), std::size(titles));
    std::size_t passages = 0;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string& document = documents[i];
        SCOPED_TRACE(titles[i]);
        EXPECT_TRUE(document.starts_with(std::string(titles[i]))) << document.substr(0, 120);
        EXPECT_GE(document.size(), kMinDocumentBytes);
        EXPECT_LE(document.size(), kMaxDocumentBytes);
        EXPECT_EQ(document.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character: not UTF-8";
        EXPECT_EQ(document.find('\r'), std::string::npos);

        const auto sections = split_into_passages(document);
        EXPECT_GE(sections.size(), kMinPassagesPerDocument);
        for (const std::string& section : sections) {
            EXPECT_GE(section.size(), kMinPassageBytes) << section.substr(0, 120);
            EXPECT_LE(section.size(), kMaxPassageBytes) << section.substr(0, 120);
        }
        passages += sections.size();
    }

    const KnowledgeIndex& index = knowledge_index();
    EXPECT_EQ(index.passages.size(), passages);
    std::printf("built-in corpus: %zu documents, %zu passages, %zu distinct terms\n", documents.size(),
                index.passages.size(), index.idf.size());
    ::testing::Test::RecordProperty("passages", static_cast<int>(index.passages.size()));
    ::testing::Test::RecordProperty("distinct_terms", static_cast<int>(index.idf.size()));
}

TEST(Corpus, EverydayQuestionsFindTheirTopicByWordsAlone) {
    // The document the best passage must come from; a few questions belong to
    // two documents equally.
    const struct {
        const char* question;
        std::vector<std::size_t> documents;
    } cases[] = {
        {"Сломался телефон через неделю после покупки, как вернуть деньги?", {1}},
        {"Можно ли вернуть в магазин куртку, которая не подошла по размеру?", {1}},
        {"Заказал на маркетплейсе, товар пришёл не тот, как вернуть?", {1}},
        {"Химчистка испортила пальто, как вернуть деньги за услугу?", {2}},
        {"Задержали рейс на 5 часов, положена ли компенсация?", {2}},
        {"Турфирма отменила тур, как вернуть деньги за путёвку?", {2}},
        {"Когда подавать декларацию 3-НДФЛ после продажи квартиры?", {3}},
        {"Какой налог с зарплаты в 2026 году, если я получаю больше 2,4 миллиона?", {3}},
        {"Как получить налоговый вычет за лечение зубов?", {4}},
        {"Купил квартиру в ипотеку, сколько налога вернут?", {4, 8}},
        {"Пришло налоговое уведомление на транспортный налог, когда платить?", {5}},
        {"Как стать самозанятым и сколько платить налог?", {5}},
        {"Потерял паспорт, что делать?", {6}},
        {"Сколько стоит замена водительских прав?", {6}},
        {"Как оформить единое пособие на ребёнка?", {7}},
        {"Как рассчитывается пенсия и во сколько лет выход на пенсию?", {7}},
        {"Как сделать перерасчёт за отопление, если батареи холодные?", {8}},
        {"Хочу сдать квартиру, какой договор нужен и какой налог платить?", {8, 3}},
        {"Коллектор звонит ночью, это законно?", {9}},
        {"Как списать долги через банкротство?", {9}},
        {"Мошенники сняли деньги с карты, вернёт ли банк?", {10}},
        {"Застрахованы ли мои вклады, если у банка отзовут лицензию?", {10}},
    };
    const KnowledgeIndex& index = knowledge_index();
    const auto documents = builtin_passage_documents();
    ASSERT_EQ(documents.size(), index.passages.size());
    for (const auto& c : cases) {
        const std::vector<FusedPassage> found =
            rank_passages(index, std::vector<RankingQuery>{{c.question, std::nullopt}}, nullptr);
        ASSERT_FALSE(found.empty()) << c.question;
        const std::string& best = index.passages[found.front().passage].text;
        EXPECT_NE(std::find(c.documents.begin(), c.documents.end(), documents[found.front().passage]),
                  c.documents.end())
            << c.question << "\n  from document " << documents[found.front().passage] << "\n  found: " << best.substr(0, best.find('\n'));
    }
}

}  // namespace
}  // namespace quillon::rag
