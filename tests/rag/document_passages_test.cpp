// A person's document cut into passages: at headings (marked or looking like
// ones), by paragraphs into pieces of bounded size, never over a page break,
// each piece's place in its page exact; and the best passage for a question.

#include "rag/document_passages.h"

#include <gtest/gtest.h>

#include "rag/unicode_text.h"

namespace quillon::rag {
namespace {

std::string repeat(const std::string& sentence, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += sentence;
    return text;
}

TEST(LooksLikeHeading, ClausesAndCapitalsButNotSentences) {
    struct Case {
        const char* line;
        bool heading;
    };
    const Case cases[] = {
        {"1. Предмет договора", true},
        {"4.2 Страхование", true},
        {"Статья 5. Ответственность сторон", true},
        {"ДОГОВОР ПОТРЕБИТЕЛЬСКОГО КРЕДИТА", true},
        {"Раздел 3", true},
        {"Заёмщик обязуется вернуть кредит в срок.", false},
        {"1. Заёмщик обязан:", false},
        {"12 000 руб.", false},
        {"2026", false},
        {"ИНН", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_heading(c.line), c.heading) << c.line;
    EXPECT_FALSE(looks_like_heading("1. " + repeat("очень длинная строка ", 10)));
}

TEST(SplitDocumentPassages, CutsAtHeadingsAndKnowsEachPage) {
    const std::vector<PageText> pages = {
        {"ДОГОВОР ЗАЙМА\n\n1. Предмет договора\nЗаймодавец передаёт заёмщику деньги.\n\n2. Страхование\n"
         "Заёмщик вправе отказаться от страхования в течение 30 дней.",
         {}},
        {"3. Ответственность\nЗа просрочку начисляется неустойка.", {}},
    };
    const auto passages = split_document_passages(pages);
    ASSERT_EQ(passages.size(), 3u);
    EXPECT_TRUE(passages[0].text.starts_with("ДОГОВОР ЗАЙМА\n\n1. Предмет договора")) << passages[0].text;
    EXPECT_EQ(passages[0].page, 1u);
    EXPECT_TRUE(passages[1].text.starts_with("2. Страхование")) << passages[1].text;
    EXPECT_EQ(passages[1].page, 1u);
    EXPECT_TRUE(passages[2].text.starts_with("3. Ответственность")) << passages[2].text;
    EXPECT_EQ(passages[2].page, 2u);
    for (const auto& passage : passages) {
        const std::string& text = pages[passage.page - 1].text;
        EXPECT_EQ(text.substr(passage.begin, passage.end - passage.begin), passage.text);
    }
}

TEST(SplitDocumentPassages, MarkedHeadingsAloneCountWhenTheDocumentHasThem) {
    // A line in capitals is no heading in a document whose headings are marked.
    std::string text = "Общие условия\n\nВНИМАНИЕ ВСЕМ\nТекст первого раздела.\n\nЦена\nТекст второго раздела.";
    const std::vector<PageText> pages = {{text, {0, text.find("Цена")}}};
    const auto passages = split_document_passages(pages);
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_TRUE(passages[0].text.find("ВНИМАНИЕ ВСЕМ") != std::string::npos);
    EXPECT_TRUE(passages[1].text.starts_with("Цена"));
}

TEST(SplitDocumentPassages, LongSectionsArePiecesOfBoundedSizeThatNameTheirSection) {
    const std::string paragraph = repeat("Банк вправе изменить условия договора в одностороннем порядке. ", 6);
    std::string text = "5. Изменение условий\n";
    for (int i = 0; i < 12; ++i) text += paragraph + "\n\n";
    // One line with no paragraph breaks, longer than a piece may be.
    text += repeat("слово ", 1000);
    const std::vector<PageText> pages = {{text, {}}, {"", {}}, {paragraph, {}}};
    const auto passages = split_document_passages(pages);
    ASSERT_GT(passages.size(), 4u);
    for (std::size_t i = 0; i < passages.size(); ++i) {
        EXPECT_LE(passages[i].end - passages[i].begin, kDocumentPassageMaxBytes + 120) << i;
        if (passages[i].page == 1) {
            EXPECT_TRUE(passages[i].text.starts_with("5. Изменение условий")) << i;
        }
        const std::string& page = pages[passages[i].page - 1].text;
        const std::string piece = page.substr(passages[i].begin, passages[i].end - passages[i].begin);
        EXPECT_NE(passages[i].text.find(std::string(trim_white_space(piece))), std::string::npos) << i;
    }
    // The blank page gives none; the third page's paragraph is a passage of page 3.
    EXPECT_EQ(passages.back().page, 3u);
    EXPECT_TRUE(passages.back().text.starts_with("5. Изменение условий\n"));
    // A cut inside the long line falls at a space, never inside a letter.
    for (const auto& passage : passages) {
        const std::string& page = pages[passage.page - 1].text;
        if (passage.end < page.size()) {
            EXPECT_TRUE(page[passage.end] == ' ' || page[passage.end] == '\n');
        }
    }
}

TEST(BestDocumentPassages, TheInsuranceClauseAnswersTheInsuranceQuestion) {
    const std::vector<PageText> pages = {
        {"1. Предмет договора\nБанк предоставляет заёмщику кредит в сумме 300 000 рублей.\n\n"
         "2. Процентная ставка\nСтавка составляет 19,9 процента годовых.",
         {}},
        {"3. Страхование\nЗаёмщик заключает договор страхования жизни и здоровья; страховая премия "
         "включается в сумму кредита.\n\n4. Ответственность сторон\nНеустойка 0,1 процента в день.",
         {}},
    };
    const auto passages = split_document_passages(pages);
    const std::vector<std::string> queries = {"Можно ли отказаться от страхования по кредитному договору?"};
    const auto best = best_document_passages(passages, queries, 2);
    ASSERT_FALSE(best.empty());
    EXPECT_TRUE(passages[best[0]].text.starts_with("3. Страхование")) << passages[best[0]].text;
    EXPECT_EQ(passages[best[0]].page, 2u);
}

TEST(BestDocumentPassages, WithNothingInCommonTheBeginningStands) {
    const std::vector<PageText> pages = {{"Квитанция об оплате\nСумма 1500 рублей.", {}}};
    const auto passages = split_document_passages(pages);
    const std::vector<std::string> queries = {"погода завтра"};
    EXPECT_EQ(best_document_passages(passages, queries, 2), std::vector<std::size_t>{0});
    EXPECT_TRUE(best_document_passages({}, queries, 2).empty());
}

}  // namespace
}  // namespace quillon::rag
