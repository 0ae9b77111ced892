// End to end: an answer names its sources and a click opens the section in
// the reference; the reference is searched; a document is filled from the
// saved profile and saved where the (test's) save dialog says.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// Follows text from where it is picked or entered to where it must come out again: a source's
// heading into the reference reader, a query into marked excerpts, a saved profile into a form,
// its preview and a file. SetUp installs the tiny model, and a test then prepares its own files
// and variables before calling launch. Page scripts return null until the page is ready and then
// one object with the values to check, so those values come from the same moment.
class ReferenceWindow : public DrivenWindow {
protected:
    // With ByTest the tests call launch themselves, which leaves room to write the profile and set
    // the dialog's variable before the program starts.
    ReferenceWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override { install_small_model(answers_ok()); }

    // The save dialog's variable is set by one test only, but it lives in the whole test process;
    // clearing it here also covers a test that ended early.
    void TearDown() override {
        DrivenWindow::TearDown();
        unsetenv("QUILLON_AUTOMATION_SAVE_AS");
    }
};

TEST_F(ReferenceWindow, AnAnswerShowsItsSourcesAndAClickOpensTheSection) {
    launch();
    wait_for_page_status("ready");
    type("#question", "Как вернуть деньги за сломанный телефон?");
    click("#send");
    // The count spans the whole message list, which is the same as this answer's sources because
    // only one question is asked.
    const auto source = wait_until(R"JS(
      const state = document.getElementById('answer-state');
      const first = document.querySelector('#messages .message[data-role=assistant] .sources button.source');
      return state.dataset.state === 'done' && first
        ? {passage: first.dataset.passage, heading: first.querySelector('.source-heading').textContent,
           document: first.dataset.document,
           count: document.querySelectorAll('#messages .sources button.source').length}
        : null;
    )JS", "the answer's sources");
    // Only the passages above the relevance floor: at most three, the first
    // from the document on purchases.
    EXPECT_GE(source["count"].get<int>(), 1) << source;
    EXPECT_LE(source["count"].get<int>(), 3) << source;
    // Values in dataset are strings, so the comparison is with "1", not with the number.
    EXPECT_EQ(source["document"], "1") << source;
    screenshots("answer-sources");

    click("#messages .sources button.source");
    // The passage is part of the selector, so a reader showing another section, or one without its
    // heading yet, gives null and the wait goes on.
    const auto opened = wait_until(
        "const reader = document.querySelector('#reference-reader[data-passage=\"" + source["passage"].get<std::string>() +
            "\"] h2'); return reader ? reader.textContent : null;",
        "the section in the reference");
    EXPECT_EQ(opened, source["heading"]);
    screenshots("reference");
}

TEST_F(ReferenceWindow, ASearchInTheReferenceFindsASection) {
    launch();
    // The test does not wait for the ready status first: searching the reference must work
    // whatever state the model is in.
    click("#open-reference");
    // The three bytes at the end are U+E007 in UTF-8, the code WebDriver defines for the Enter
    // key.
    type("#reference-search", "потерял паспорт\xEE\x80\x87");  // and Enter
    const auto first = wait_until(R"JS(
      const hit = document.querySelector('#reference-results .reference-result');
      return hit ? {document: hit.dataset.document || hit.querySelector('[data-document]')?.dataset.document || null,
                    heading: hit.querySelector('.reference-result-heading').textContent,
                    marked: hit.querySelectorAll('.reference-snippet mark').length} : null;
    )JS", "a search result");
    EXPECT_FALSE(first["heading"].get<std::string>().empty()) << first;
    EXPECT_GT(first["marked"].get<int>(), 0) << "the query's words are marked in the excerpt: " << first;
    screenshots("reference-search");
}

TEST_F(ReferenceWindow, ADocumentIsFilledFromTheSavedProfileAndSavedWhereTheDialogSays) {
    write_file(m_data / "ru.quillon.almanar/profile.json",
               R"({"fullName":"Иванова Мария Петровна","birthDate":"1985-04-12","address":"г. Тверь, ул. Советская, д. 5"})");
    // This path is used twice: the program gets it as the dialog's answer, and the test later
    // looks for it on the page and reads the file there.
    const auto target = m_data / "saved" / "claim.txt";
    setenv("QUILLON_AUTOMATION_SAVE_AS", target.c_str(), 1);
    launch();
    click("#open-documents");
    // The list is filled after the page opens, so the click waits until the template is there.
    wait_until("return !!document.querySelector('#document-list .template-open[data-template=\"seller-claim\"]');",
               "the claim to a seller in the list");
    click("#document-list .template-open[data-template=\"seller-claim\"]");
    // The object comes back only once the name field has a value. Fields that exist but are still
    // empty give null, so the checks below do not run on a form the profile has not reached.
    const auto form = wait_until(R"JS(
      const name = document.querySelector('#document-form input[data-label="ФИО"]');
      const address = document.querySelector('#document-form input[data-label="Адрес"]');
      const preview = document.getElementById('document-preview');
      return name && address && preview && name.value
        ? {name: name.value, address: address.value, preview: preview.textContent,
           fields: document.querySelectorAll('#document-form input[data-label]').length}
        : null;
    )JS", "the form filled from the profile");
    EXPECT_EQ(form["name"], "Иванова Мария Петровна");
    EXPECT_EQ(form["address"], "г. Тверь, ул. Советская, д. 5");
    // More than the name and address the profile supplies: the form must also offer fields for the
    // user to fill in.
    EXPECT_GT(form["fields"].get<int>(), 3) << form;
    const std::string preview = form["preview"];
    EXPECT_NE(preview.find("Иванова Мария Петровна"), std::string::npos) << preview;
    EXPECT_NE(preview.find("г. Тверь, ул. Советская, д. 5"), std::string::npos) << preview;
    EXPECT_EQ(preview.find("{{"), std::string::npos) << "no marker is left in the text: " << preview;
    screenshots("documents");

    click("#save-document");
    // An empty line counts as not saved yet, so the file is read only after the page has reported
    // a result.
    const auto saved = wait_until(
        "const line = document.getElementById('document-saved'); return line && line.textContent ? line.textContent : null;",
        "the saved file's place");
    EXPECT_NE(saved.get<std::string>().find(target.string()), std::string::npos) << saved;
    const std::string written = read_file(target);
    EXPECT_NE(written.find("Иванова Мария Петровна"), std::string::npos) << written;
    EXPECT_NE(written.find("г. Тверь, ул. Советская, д. 5"), std::string::npos) << written;
}

}  // namespace
}  // namespace quillon::testing
