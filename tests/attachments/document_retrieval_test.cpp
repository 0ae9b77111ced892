// The passages of a conversation's documents for a question: each document
// represented by its best passage, labelled with its name and page, within
// the share of the prompt.

#include "attachments/document_retrieval.h"

#include <gtest/gtest.h>

#include "attachments/test_documents.h"
#include "attachments/read_document.h"
#include "rag/unicode_text.h"

namespace quillon::attachments {
namespace {

// Makes a document straight from page texts, with no file to read. The passages are split from the
// same strings that are stored as pages, so their page numbers and offsets fit. No heading offsets
// are given, so the splitter has only the text to go by.
StoredDocument stored(const std::string& id, const std::string& name, const std::vector<std::string>& page_texts) {
    StoredDocument document;
    document.attachment = id;
    document.name = name;
    std::vector<rag::PageText> pages;
    for (const std::string& text : page_texts) pages.push_back({text, {}});
    document.passages = rag::split_document_passages(pages);
    document.pages = page_texts;
    return document;
}

// A loan contract as a bank writes it, the insurance on its third page.
std::vector<std::string> loan_contract() {
    // The first page also speaks of a loan and a contract, words that the question about insurance
    // uses too, so a passage has to match on insurance to come first.
    return {
        "ДОГОВОР ПОТРЕБИТЕЛЬСКОГО КРЕДИТА № 45-18\n\n1. Предмет договора\nБанк предоставляет заёмщику кредит в "
        "сумме 450 000 рублей на срок 36 месяцев.\n\n2. Процентная ставка\nПроцентная ставка составляет 21,5 "
        "процента годовых.",
        "3. Порядок погашения\nЗаёмщик вносит ежемесячный платёж 17 080 рублей не позднее 15 числа.\n\n"
        "4. Досрочное погашение\nЗаёмщик вправе вернуть кредит досрочно, уведомив банк за 30 дней.",
        "5. Страхование\nЗаёмщик поручает банку заключить договор страхования жизни и здоровья со страховой "
        "компанией; страховая премия 62 000 рублей включается в сумму кредита.\n\n6. Ответственность сторон\n"
        "За просрочку платежа начисляется неустойка 0,05 процента в день.",
    };
}

TEST(RetrieveDocumentPassages, TheInsuranceClauseOfAGeneratedLoanContractComesFirst) {
    // The contract as the program reads it, from a PDF the test makes.
    auto read = read_document_bytes(quillon::testing::make_pdf(loan_contract()), "Кредитный договор.pdf", {});
    ASSERT_TRUE(read) << read.error();
    StoredDocument document;
    document.attachment = "abcdefabcdefabcd";
    document.name = "Кредитный договор.pdf";
    // Split from the pages as they were read, so the page number checked below depends on the PDF
    // reading as well as on the search.
    document.passages = rag::split_document_passages(read->pages);
    for (const auto& page : read->pages) document.pages.push_back(page.text);

    const std::vector<std::string> queries = {"Можно ли отказаться от страхования по кредитному договору?"};
    const auto found = retrieve_document_passages({document}, queries, 3);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].page, 3u);
    // The label is the first line of the passage text itself, so whoever gets the text also gets
    // the document's name and page.
    EXPECT_TRUE(found[0].text.starts_with("Документ пользователя «Кредитный договор.pdf», стр. 3\n")) << found[0].text;
    // Text taken from a PDF may have line breaks inside a sentence; with white space collapsed the
    // phrase can be found wherever the lines were broken.
    EXPECT_NE(rag::collapse_white_space(found[0].text).find("страховая премия 62 000 рублей включается в сумму кредита"),
              std::string::npos)
        << found[0].text;
    EXPECT_LE(found.size(), kDocumentPassageShare);
}

TEST(RetrieveDocumentPassages, EveryDocumentIsRepresentedWithinTheBudget) {
    const std::vector<StoredDocument> documents = {
        stored("1111111111111111", "Договор.pdf", loan_contract()),
        stored("2222222222222222", "Чек.txt", {"Кассовый чек\nТелевизор, 45 990 рублей."}),
        stored("3333333333333333", "Ответ магазина.docx", {"Отказ в возврате\nМагазин отказывает в возврате денег."}),
    };
    // The query uses other forms of the words than the contract does, and the receipt contains
    // neither of them.
    const std::vector<std::string> queries = {"страховка в кредите"};
    // Three places are offered and two documents given, and two passages come back: the three-page
    // contract does not take the free place with a second passage.
    const auto two = retrieve_document_passages({documents[0], documents[1]}, queries, 3);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].attachment, "1111111111111111");
    EXPECT_EQ(two[1].attachment, "2222222222222222") << "the receipt, though nothing in it matches";

    const auto three = retrieve_document_passages(documents, queries, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2].attachment, "3333333333333333");
    // The limit outweighs representation: with one place, three documents still give one passage.
    EXPECT_EQ(retrieve_document_passages(documents, queries, 1).size(), 1u);
    // No documents is a valid input and gives an empty list.
    EXPECT_TRUE(retrieve_document_passages({}, queries, 3).empty());
}

}  // namespace
}  // namespace quillon::attachments
