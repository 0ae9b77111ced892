// The built-in corpus as the program carries it: its shape (ten documents in
// their order, each cut into passages of a useful size) and what it gives
// everyday questions when retrieval has only their words to go by, as it does
// before the embedding model has loaded.

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "rag/document_templates.h"
#include "rag/knowledge_index.h"
#include "rag/retrieval.h"
#include "rag/search_words.h"
#include "rag/split_terms.h"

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

TEST(Corpus, EveryBlockOfSearchWordsNamesOnePassageOfItsDocumentOnce) {
    const auto documents = builtin_documents();
    const auto words = builtin_search_words();
    ASSERT_EQ(words.size(), documents.size());
    for (std::size_t d = 0; d < documents.size(); ++d) {
        std::vector<std::string> first_lines;
        for (const std::string& passage : split_into_passages(documents[d]))
            first_lines.emplace_back(first_line(passage));
        std::vector<std::string> keys;
        for (const SearchWordsBlock& block : parse_search_words(words[d])) {
            SCOPED_TRACE(block.passage_first_line);
            EXPECT_EQ(std::count(first_lines.begin(), first_lines.end(), block.passage_first_line), 1)
                << "document " << d + 1 << ": names no passage, or one of two alike";
            EXPECT_EQ(std::count(keys.begin(), keys.end(), block.passage_first_line), 0) << "given twice";
            EXPECT_FALSE(split_terms(block.words).empty()) << "no word that gives a term";
            keys.push_back(block.passage_first_line);
        }
    }
}

TEST(Corpus, TheSampleDocumentsAreTemplatesWithWellFormedBlanks) {
    struct Expected {
        const char* id;
        std::size_t document;
    };
    const Expected expected[] = {{"seller-claim", 1}, {"service-refund", 2}, {"utility-recalculation", 8},
                                 {"insurance-refusal", 9}, {"bank-fraud-refund", 10}};
    const auto& templates = document_templates();
    ASSERT_EQ(templates.size(), std::size(expected));
    for (std::size_t i = 0; i < templates.size(); ++i) {
        const DocumentTemplate& found = templates[i];
        SCOPED_TRACE(found.id);
        EXPECT_EQ(found.id, expected[i].id);
        EXPECT_EQ(found.document, expected[i].document);
        EXPECT_FALSE(found.title.empty());
        EXPECT_TRUE(knowledge_index().passages[found.passage].text.find(found.text) != std::string::npos);
        const auto fields = template_fields(found.text);
        EXPECT_GE(fields.size(), 3u);
        EXPECT_NE(std::find(fields.begin(), fields.end(), "ФИО"), fields.end()) << "the sender is the profile's";
        // Every "{{" opens a blank that closes on its line.
        std::size_t markers = 0;
        for (std::size_t at = found.text.find("{{"); at != std::string::npos; at = found.text.find("{{", at + 2)) {
            ++markers;
            const auto end = found.text.find("}}", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(found.text.substr(at, end - at).find('\n'), std::string::npos);
        }
        EXPECT_EQ(markers, static_cast<std::size_t>(std::count(found.text.begin(), found.text.end(), '}') / 2));
    }
    // No other fenced block of the corpus is a template gone wrong.
    for (const Passage& passage : knowledge_index().passages)
        EXPECT_EQ(passage.text.find("{{") == std::string::npos,
                  std::none_of(templates.begin(), templates.end(),
                               [&](const DocumentTemplate& t) { return passage.text.find(t.text) != std::string::npos; }))
            << passage.text.substr(0, 80);
}

// Whether a line goes on with the sentence of the line before: it starts
// with a small letter (Cyrillic or Latin) or an opening parenthesis.
bool continues_a_sentence(std::string_view line) {
    const auto byte = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0u; };
    if (byte(0) == '(' || (byte(0) >= 'a' && byte(0) <= 'z')) return true;
    // а–п are D0 B0–BF, р–я D1 80–8F, ё D1 91.
    return (byte(0) == 0xD0 && byte(1) >= 0xB0 && byte(1) <= 0xBF) ||
           (byte(0) == 0xD1 && ((byte(1) >= 0x80 && byte(1) <= 0x8F) || byte(1) == 0x91));
}

// A sample document is signed by whoever fills it in, and its text is the
// document's: it speaks of the sender in forms that fit anyone (no «купил»,
// no «узнал(а)»), and each of its lines is a line of the document, so that a
// paragraph flows to the width it is shown or printed at instead of keeping
// the corpus file's breaks.
TEST(Corpus, TheSampleDocumentsReadRightForAnyoneAndBreakOnlyBetweenParagraphs) {
    // Forms that speak of the sender as a man, or as «он(а)» does.
    const char* const gendered[] = {"купил ", "Купил ", "готов ", "Готов ", "согласен", "обнаружил ",
                                    "узнал ", "обратился", "отсутствовал", "(а)"};
    for (const DocumentTemplate& found : document_templates()) {
        SCOPED_TRACE(found.id);
        for (const char* form : gendered) EXPECT_EQ(found.text.find(form), std::string::npos) << "«" << form << "»";
        std::string_view rest = found.text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            EXPECT_FALSE(continues_a_sentence(line)) << "a paragraph broken before: " << line;
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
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

// The documents of the passages an answer is given for question, by words
// alone, with the answers' floor.
std::vector<std::size_t> answer_documents(const std::string& question, const WordFloor& floor = kAnswerFloor) {
    const KnowledgeIndex& index = knowledge_index();
    const auto documents = builtin_passage_documents();
    std::vector<std::size_t> found;
    for (const FusedPassage& passage :
         rank_passages(index, std::vector<RankingQuery>{{question, std::nullopt}}, nullptr, kRetrievedPassageCount, floor))
        found.push_back(documents[passage.passage]);
    return found;
}

std::string heading_of(std::size_t passage) {
    const std::string& text = knowledge_index().passages[passage].text;
    return text.substr(0, text.find('\n'));
}

TEST(Corpus, AQuestionIsNotAnsweredFromASectionItOnlySharesAPieceOfAWordWith) {
    const struct {
        const char* question;
        std::size_t document;      // the one that answers it, first
        std::size_t not_document;  // a document none of its passages comes from, or 0
        const char* not_in;        // a piece of a heading none of its passages has, or null
    } cases[] = {
        // «телефон» is in «Телефонные мошенники», which is about calls.
        {"Как вернуть деньги за сломанный телефон?", 1, 0, "Телефонные мошенники"},
        {"сломался телефон через месяц", 1, 0, "Коллекторы"},
        // «долгосрочных» is no form of «долг», «банкротом» none of «банк».
        {"стоит ли вступать в программу долгосрочных сбережений", 10, 9, nullptr},
        {"как объявить себя банкротом через мфц", 9, 10, nullptr},
    };
    const auto documents = builtin_passage_documents();
    for (const auto& c : cases) {
        const auto found =
            rank_passages(knowledge_index(), std::vector<RankingQuery>{{c.question, std::nullopt}}, nullptr);
        ASSERT_FALSE(found.empty()) << c.question;
        EXPECT_EQ(documents[found.front().passage], c.document) << c.question << "\n  got: " << heading_of(found.front().passage);
        for (const FusedPassage& passage : found) {
            EXPECT_NE(documents[passage.passage], c.not_document) << c.question << "\n  got: " << heading_of(passage.passage);
            if (c.not_in) {
                EXPECT_EQ(heading_of(passage.passage).find(c.not_in), std::string::npos) << c.question;
            }
        }
    }
}

TEST(Corpus, FormsOfTheQuestionsWordsFindTheSectionThatSaysThemOtherwise) {
    const struct {
        const char* question;
        const char* heading;  // a piece of the first passage's heading
    } cases[] = {
        {"что делать с мошенниками, которые звонят из банка", "Телефонные мошенники"},
        {"кадастровую стоимость квартиры", "кадастровая стоимость"},
        {"прописку сделать", "Регистрация по месту жительства"},
        // Digits glued to a word.
        {"как подать 3ндфл", "3-НДФЛ"},
        // The tax penalties' section speaks of bailiffs too; the document on
        // debts has two sections that match.
        {"приставы списали с карты всю зарплату", "Удержания из зарплаты"},
    };
    for (const auto& c : cases) {
        const auto found =
            rank_passages(knowledge_index(), std::vector<RankingQuery>{{c.question, std::nullopt}}, nullptr);
        ASSERT_FALSE(found.empty()) << c.question;
        EXPECT_NE(heading_of(found.front().passage).find(c.heading), std::string::npos)
            << c.question << "\n  got: " << heading_of(found.front().passage);
    }
}

TEST(Corpus, AQuestionThatMatchesNoSectionGetsNoPassage) {
    const struct {
        const char* question;
        bool shares_a_word;  // with some section, though not one about it
    } cases[] = {
        // Question words and politeness are stop words: nothing is left to
        // find a passage by, whatever the floor.
        {"можно спросить кое-что", false},
        {"здравствуйте, подскажите пожалуйста", false},
        // Words a section says in passing, or one a letter away from a word
        // of it («задать»): without the floor they bring it; with it, none is
        // good enough to be given to the model.
        {"хочу задать вопрос, можно?", true},
        {"расскажи что-нибудь интересное", true},
        // One word of a message of several in common with a section, and
        // not a word that section is about.
        {"привет, как дела?", true},
        {"а ты можешь запомнить что я тебе пишу?", true},
        // Forms of «делать» are stop words too.
        {"кто тебя сделал", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer_documents(c.question, kNoFloor).empty(), !c.shares_a_word) << c.question;
        EXPECT_TRUE(answer_documents(c.question).empty()) << c.question;
    }
}

}  // namespace
}  // namespace quillon::rag
