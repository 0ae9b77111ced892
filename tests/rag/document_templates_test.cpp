#include "rag/document_templates.h"

#include <gtest/gtest.h>

namespace quillon::rag {
namespace {

TEST(TemplateFields, AreTheDistinctLabelsInOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"От: {{ФИО}}, {{Адрес}}\nСумма {{Сумма, руб.}}; подпись {{ФИО}}", {"ФИО", "Адрес", "Сумма, руб."}},
        {"{{ Дата покупки }}", {"Дата покупки"}},
        {"нет закрытия {{ФИО\n}} на другой строке", {}},
        {"пустое {{}} и {{ }}", {}},
        {"без меток", {}},
        {"{{a{{b}}", {"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(template_fields(c.text), c.expected) << c.text;
}

TEST(DocumentTemplates, AreTheMarkedFencedBlocks) {
    const std::vector<std::string> passages = {
        "## Образец\n\nТекст.\n\n```template seller-claim: Претензия продавцу\nОт: {{ФИО}}\n```\n\nПосле.",
        "## Не шаблон\n```\nпросто код\n```",
        "## Два\n```template a-1: Первый\nx\n```\n```template b: Второй\ny {{Поле}}\n```",
        "## Плохие\n```template Bad_Id: Заголовок\nx\n```\n```template no-title:\nx\n```\n```template open: Незакрытый\n",
    };
    const std::vector<std::size_t> documents = {1, 1, 2, 3};
    const auto found = find_document_templates(passages, documents);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, "seller-claim");
    EXPECT_EQ(found[0].title, "Претензия продавцу");
    EXPECT_EQ(found[0].document, 1u);
    EXPECT_EQ(found[0].passage, 0u);
    EXPECT_EQ(found[0].text, "От: {{ФИО}}\n");
    EXPECT_EQ(found[1].id, "a-1");
    EXPECT_EQ(found[2].id, "b");
    EXPECT_EQ(found[2].passage, 2u);
    EXPECT_EQ(found[2].text, "y {{Поле}}\n");
}

}  // namespace
}  // namespace quillon::rag
