// End to end: the person's own documents in the real window. A PDF with a
// text layer and an image of a page are chosen in the open dialog (answered
// by the test through the automation variable), their cards read and then
// say their pages (the image «распознано с изображения»); a question's
// answer names the PDF's page among its sources, which opens the page with
// the passage marked; «Убрать из беседы» removes it; a refused file shows its
// sentence.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "attachments/test_documents.h"
#include "e2e/driven_window.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the application window through its page and checks what a person would see when
// attaching, citing, opening and removing documents. Test files are written to a scratch
// directory, and their paths reach the program through an environment variable that stands in for
// the open dialog. Page state comes back as JSON from scripts run in the session, and the card
// helpers poll it until reading has settled. Each test sets the variable first, then launches,
// waits for the ready status and only then clicks.
class AttachmentsWindow : public DrivenWindow {
protected:
    AttachmentsWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override { install_small_model(answers_ok()); }

    // The variable belongs to the test process, so it is cleared here; otherwise a later test in
    // the same run would inherit this one's file choice.
    void TearDown() override {
        DrivenWindow::TearDown();
        unsetenv("QUILLON_AUTOMATION_OPEN_FILE");
    }

    fs::path file(const std::string& name, const std::string& bytes) {
        const auto path = m_scratch.path() / name;
        write_file(path, bytes);
        return path;
    }

    // Takes one snapshot of the cards in document order. An element a card lacks comes back as
    // null, so a test can tell a missing label from an empty one. If the script fails, the test is
    // marked failed and an empty array is returned.
    nlohmann::json cards() {
        auto found = m_session->execute(R"JS(
          return [...document.querySelectorAll('.attachment-card')].map((c) => ({
            name: c.querySelector('.attachment-name')?.textContent ?? null,
            state: c.dataset.state,
            progress: c.querySelector('.attachment-progress-text')?.textContent ?? null,
            pages: c.querySelector('.attachment-pages')?.textContent ?? null,
            ocr: c.querySelector('.attachment-ocr')?.textContent ?? null,
            error: c.querySelector('.attachment-error')?.textContent ?? null}));
        )JS");
        EXPECT_TRUE(found.has_value()) << (found ? "" : found.error());
        return found ? *found : nlohmann::json::array();
    }

    // Returns once exactly `count` cards exist and none is still reading. A refused card counts as
    // settled too, so callers check the state themselves. On timeout the failure is not fatal and
    // the last snapshot is returned, which may hold fewer cards.
    nlohmann::json wait_for_cards(std::size_t count, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        nlohmann::json seen;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = cards();
            std::size_t settled = 0;
            // The comparison adds 0 or 1: with one card read and one still reading, settled is 1
            // and the wait for 2 goes on.
            for (const auto& card : seen) settled += card["state"] != "reading";
            if (seen.size() == count && settled == count) return seen;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the cards never showed " << what << ": " << seen;
        return seen;
    }

    TempDir m_scratch;
};

// One string per page. Insurance is mentioned only on the second, which is why the question below
// must be answered with page 2.
const std::vector<std::string> kContract = {
    "ДОГОВОР ПОТРЕБИТЕЛЬСКОГО КРЕДИТА\n\n1. Предмет договора\nБанк предоставляет кредит 450 000 рублей.",
    "2. Страхование\nЗаёмщик заключает договор страхования жизни; страховая премия включается в сумму кредита.",
};

TEST_F(AttachmentsWindow, AttachedDocumentsAreReadCitedByPageOpenedAndRemoved) {
    const auto pdf = file("Кредитный договор.pdf", make_pdf(kContract));
    // A photographed page: turned by 2° and speckled, as a telephone's
    // picture of a paper is.
    const auto image =
        file("Ответ банка.png", make_page_png({"Уважаемый клиент!", "Банк рассмотрел Ваше обращение."}, 2.0, 0.01));
    // One path per line; the contract comes first, and the checks below rely on it being card 0
    // and the image card 1.
    const std::string chosen = pdf.string() + "\n" + image.string();
    // Must precede launch(): a process gets its environment when it starts, so a later change here
    // would not reach it.
    setenv("QUILLON_AUTOMATION_OPEN_FILE", chosen.c_str(), 1);
    launch();
    wait_for_page_status("ready");
    // The listener is registered before the click, so that no early progress event is missed.
    ASSERT_TRUE(m_session
                    ->execute("window.__progress = [];"
                              "window.quillon.listen('attachment-progress', (p) => window.__progress.push(p));"
                              "return true;")
                    .has_value());

    click("#attach-document");
    const auto read = wait_for_cards(2, "both documents read");
    // Stops the test before a missing card is indexed, which is undefined on a const JSON array.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0]["name"], "Кредитный договор.pdf");
    EXPECT_EQ(read[0]["state"], "read");
    EXPECT_EQ(read[0]["pages"], "2 страницы");
    EXPECT_TRUE(read[0]["ocr"].is_null());
    EXPECT_EQ(read[1]["name"], "Ответ банка.png");
    EXPECT_EQ(read[1]["state"], "read") << read[1];
    EXPECT_EQ(read[1]["ocr"], "распознано с изображения");
    auto progress = m_session->execute("return window.__progress;");
    ASSERT_TRUE(progress.has_value());
    EXPECT_GE(progress->size(), 3u) << "the PDF's pages were reported: " << *progress;
    screenshots("attachments-read");

    type("#question", "Можно ли отказаться от страхования по кредитному договору?");
    click("#send");
    wait_until("return document.querySelector('button.source-attachment') !== null;", "a document among the sources");
    auto source = m_session->execute(
        "const b = document.querySelector('button.source-attachment');"
        "return {page: b.dataset.page, text: b.textContent};");
    ASSERT_TRUE(source.has_value());
    // Data attributes are strings, hence "2" and not the number.
    EXPECT_EQ((*source)["page"], "2");
    EXPECT_NE((*source)["text"].get<std::string>().find("Кредитный договор.pdf"), std::string::npos);

    click("button.source-attachment[data-page=\"2\"]");
    wait_until("return document.querySelector('#document-reader mark') !== null;", "the page with its passage marked");
    auto reader = m_session->execute(
        "const r = document.getElementById('document-reader');"
        "return {page: r.dataset.page, mark: r.querySelector('mark').textContent};");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ((*reader)["page"], "2");
    // The capital letter matters: only the section's heading has this form, so the mark must cover
    // the heading.
    EXPECT_NE((*reader)["mark"].get<std::string>().find("Страхование"), std::string::npos) << *reader;
    screenshots("attachments-reader");
    click("#document-close");

    // The photographed page opens with the text recognized on it.
    click(".attachment-cards > li:nth-of-type(2) .attachment-open");
    // Comparing attachment identifiers proves that the reader shows the image and not the contract
    // opened before. The script's index 1 and the selector's nth-of-type(2) are the same card.
    wait_until("const r = document.getElementById('document-reader');"
               "return r !== null && r.dataset.attachment === document.querySelectorAll('.attachment-card')[1]"
               ".dataset.attachment;",
               "the image's page in the reader");
    auto recognized = m_session->execute(
        "return document.querySelector('#document-reader .document-reader-text').textContent;");
    ASSERT_TRUE(recognized.has_value());
    EXPECT_NE(recognized->get<std::string>().find("Банк рассмотрел"), std::string::npos) << *recognized;
    click("#document-close");

    // Both cards match this selector; the checks below expect the first, the contract, to go.
    click(".attachment-card[data-state=read] .attachment-remove");
    wait_until("return document.querySelectorAll('.attachment-card').length === 1;", "one card left");
    const auto left = cards();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["name"], "Ответ банка.png");
}

TEST_F(AttachmentsWindow, ARefusedFileSaysWhyInOneSentence) {
    const auto empty = file("пустой.pdf", "");
    setenv("QUILLON_AUTOMATION_OPEN_FILE", empty.c_str(), 1);
    launch();
    wait_for_page_status("ready");
    click("#attach-document");
    const auto refused = wait_for_cards(1, "the refusal");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["state"], "refused");
    EXPECT_EQ(refused[0]["error"], "Файл «пустой.pdf» пуст: в нём нечего читать.");
}

}  // namespace
}  // namespace quillon::testing
