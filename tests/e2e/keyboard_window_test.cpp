// End to end: the main flows of the window done with the keyboard alone.
// Every key goes where the focus is (WebDriver's key actions, never an
// element chosen by the test, never a click); after each step the focus is
// on the element the step names and draws its ring. A flow is a table of
// steps: a new view is one more row.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/accessible_window.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Step = AccessibleWindow::PageState;
using namespace keys;

// Runs whole user journeys against a launched window, with one fixture that plays a table of named
// rows in order. A test installs a tiny model, sets the variables that answer file dialogs,
// launches, waits for the ready status and hands its rows to walk. Rows share one window, so a row
// starts from the page and the focus the row before it left, and moving or removing one can break
// those after it. Rows combine Tab moves, key presses, waits on the page's DOM and focus_is, which
// polls because the page may move the focus a little after the key.
class KeyboardWindow : public AccessibleWindow {
protected:
    // The variables belong to the test process, so a value left behind would answer a dialog in
    // the next test run by the same process. They are cleared here rather than in the test bodies,
    // since a failed ASSERT leaves a body early; unsetting a name that was never set does nothing.
    void TearDown() override {
        AccessibleWindow::TearDown();
        unsetenv("QUILLON_AUTOMATION_SAVE_AS");
        unsetenv("QUILLON_AUTOMATION_OPEN_FILE");
    }

    // Does each step with the keyboard; after it, the focus is where the
    // step expects it and visible.
    void walk(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            // Rows share helpers such as focus_is, whose failures point at the helper's own line;
            // the trace adds the row's name to them.
            SCOPED_TRACE(step.name);
            step.reach(*this);
            // A fatal failure only returns from the function it happens in, so walk has to look
            // for it. Later rows build on this row's page and would only add misleading failures.
            // Non-fatal failures, such as those of EXPECT_* and focus_is, let the walk go on.
            if (::testing::Test::HasFatalFailure()) return;
            // Browsers fall back to body when the focused element is removed or loses the focus
            // without a successor, which leaves a keyboard user with no place on the page.
            EXPECT_NE(focused(), "body") << "the keyboard was left nowhere";
            expect_focus_visible();
        }
    }
};

// Waits until the focused element matches the selector.
void focus_is(AccessibleWindow& w, const std::string& selector) {
    // The steady clock keeps the five seconds right even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The focused element itself must match; an ancestor or a child does not count. The
        // selector travels as a script argument, so quotes inside it need no escaping, and a
        // missing active element gives false and another try.
        if (w.script("return document.activeElement?.matches(arguments[0]) ?? false;", json::array({selector})) == true)
            return;
        std::this_thread::sleep_for(20ms);
    }
    // Non-fatal: the calling row continues from here, and its next keys go to whatever does hold
    // the focus.
    ADD_FAILURE() << "the focus is on " << w.focused() << ", not on " << selector;
}

// This helper and the next differ only in the last argument, the direction. A row picks the one
// that suits where the previous row left the focus.
void tab_forward_to(AccessibleWindow& w, const std::string& selector) { w.tab_to(selector, 80, false); }
void tab_back_to(AccessibleWindow& w, const std::string& selector) { w.tab_to(selector, 80, true); }

TEST_F(KeyboardWindow, AskOpenASourceSearchTheReferenceAndAskAboutASection) {
    install_small_model(answers_ok());
    launch();
    wait_for_page_status("ready");
    walk({
        {"the window opens in the question box", [](AccessibleWindow& w) { focus_is(w, "#question"); }},
        {"a question typed and sent with Enter",
         [](AccessibleWindow& w) {
             w.press("Как вернуть деньги за сломанный телефон?" + kEnter);
             // Both conditions are needed: the next row tabs to a source button, so a finished
             // answer without its sources is not enough.
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'done' &&"
                          " !!document.querySelector('#messages .sources button.source');",
                          "the answer with its sources");
             focus_is(w, "#question");
         }},
        {"a source opened with Enter: the reference, at the section",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#messages .sources button.source");
             // Read before Enter is pressed, because opening the source moves the focus from the
             // button to the reader and the passage could no longer be taken from the active
             // element.
             const json passage = w.script("return document.activeElement.dataset.passage;");
             w.press(kEnter);
             w.wait_until("return document.querySelector('#reference-reader')?.dataset.passage === '" +
                              passage.get<std::string>() + "';",
                          "the source's section");
             focus_is(w, "#reference-reader");
         }},
        {"the reference searched: typed, Enter",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#reference-search");
             w.press("потерял паспорт" + kEnter);
             w.wait_until("return !!document.querySelector('#reference-results .reference-result');", "the hits");
             // The focus stays in the search field after the hits appear, which is why the next
             // row goes forward to reach them.
             focus_is(w, "#reference-search");
         }},
        {"a hit opened with Enter",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#reference-results .reference-result");
             w.press(kEnter);
             // The hit keeps the focus while the reader changes, so the two passages can be
             // compared in one script. The !!hit test matters: with no reader and no passage on
             // the focused element both sides would be undefined, and undefined === undefined
             // would pass. The last condition makes sure the button the next row needs exists.
             w.wait_until("const hit = document.activeElement.dataset.passage;"
                          "return !!hit && document.querySelector('#reference-reader')?.dataset.passage === hit &&"
                          " !!document.getElementById('ask-about-section');",
                          "the hit's section");
         }},
        {"«Спросить об этом»: a new conversation with the question in the box",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#ask-about-section");
             // Space here, where this test's other rows activate things with Enter, so both keys
             // are exercised.
             w.press(kSpace);
             // Only the fixed beginning is compared; what follows it is left open. While the box
             // is missing the expression is undefined, and the wait goes on.
             w.wait_until("return document.getElementById('question')?.value.startsWith('Расскажите подробнее: ');",
                          "the question about the section");
             focus_is(w, "#question");
         }},
    });
}

TEST_F(KeyboardWindow, RenameAndDeleteAConversationFillAndSaveADocumentAndChangeTheSettings) {
    install_small_model(answers_ok());
    const auto saved = m_data / "saved" / "claim.txt";
    // Set before launch because a process receives its environment when it starts; a later change
    // in the test would not reach it. The same holds for the open dialog's variable below.
    setenv("QUILLON_AUTOMATION_SAVE_AS", saved.c_str(), 1);
    // The open dialog answers with a model file of one's own.
    TempDir scratch;
    const auto own = scratch.path() / "своя-модель.gguf";
    // An ASSERT, since the import row has nothing to install without this file.
    ASSERT_TRUE(write_tiny_chat_model(own, answers_ok()).has_value());
    setenv("QUILLON_AUTOMATION_OPEN_FILE", own.c_str(), 1);
    launch();
    wait_for_page_status("ready");
    walk({
        {"a question asked",
         [](AccessibleWindow& w) {
             focus_is(w, "#question");
             w.press("Как же так?" + kEnter);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'done';", "the answer");
         }},
        {"Rename: the title typed over, Enter; the keyboard back on Rename",
         [](AccessibleWindow& w) {
             tab_back_to(w, ".conversation [data-action=rename]");
             w.press(kEnter);
             focus_is(w, ".rename-input");
             // No key here clears the field, so the exact match below holds only if the typed text
             // replaces the old title instead of being added to it.
             w.press("Возврат денег" + kEnter);
             w.wait_until("return document.querySelector('.conversation-title')?.textContent === 'Возврат денег';",
                          "the new title");
             focus_is(w, ".conversation [data-action=rename]");
         }},
        {"Rename ended with Esc keeps the title",
         [](AccessibleWindow& w) {
             // No Tab first: the previous row ended on the Rename button, and this Enter relies on
             // it.
             w.press(kEnter);
             focus_is(w, ".rename-input");
             w.press("Другое" + kEscape);
             // The focus returning to Rename marks the end of the editing, so the title can then
             // be read once, without a wait.
             focus_is(w, ".conversation [data-action=rename]");
             EXPECT_EQ(w.script("return document.querySelector('.conversation-title').textContent;"), "Возврат денег");
         }},
        {"Delete asks; the dialog holds the focus and Esc closes it",
         [](AccessibleWindow& w) {
             tab_forward_to(w, ".conversation [data-action=delete]");
             w.press(kEnter);
             // The dialog starts on Cancel, so a stray Enter deletes nothing. Its two buttons form
             // a ring: Tab goes from Cancel to Confirm and then round to Cancel, and Shift+Tab
             // goes from Cancel back round to Confirm. A dialog that let the focus out would fail
             // at the second Tab.
             focus_is(w, ".dialog [data-action=cancel]");
             w.press(kTab);
             focus_is(w, ".dialog [data-action=confirm]");
             w.press(kTab);
             focus_is(w, ".dialog [data-action=cancel]");
             w.press(kShiftTab);
             focus_is(w, ".dialog [data-action=confirm]");
             // Pressed while Confirm has the focus, so Esc has to mean cancel there too. The next
             // row's Enter needs the focus back on Delete.
             w.press(kEscape);
             w.wait_until("return !document.querySelector('.dialog');", "the dialog closed");
             focus_is(w, ".conversation [data-action=delete]");
         }},
        {"Delete confirmed: the keyboard goes to the question box",
         [](AccessibleWindow& w) {
             w.press(kEnter);
             focus_is(w, ".dialog [data-action=cancel]");
             // One Tab moves from Cancel to Confirm, then Enter accepts.
             w.press(kTab + kEnter);
             // Zero is the right count because this flow created a single conversation. Its Delete
             // button goes with it, so the focus needs another home.
             w.wait_until("return document.querySelectorAll('.conversation').length === 0;", "the deletion");
             focus_is(w, "#question");
         }},
        {"Documents: the page opens at its heading",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#open-documents");
             w.press(kEnter);
             w.wait_until("return !!document.querySelector('#document-list .template-open');", "the list");
             focus_is(w, "#documents-title");
         }},
        {"a document opened: the form at its title; a field typed in",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#document-list .template-open[data-template=seller-claim]");
             w.press(kEnter);
             w.wait_until("return !!document.querySelector('#document-form input[data-label]');", "the form");
             focus_is(w, "#document-title");
             tab_forward_to(w, "#document-form input[data-label]");
             w.press("Иванова Мария Петровна");
             // The name shows up in the preview before anything is saved; the same name is looked
             // for in the saved file after the walk.
             EXPECT_NE(w.script("return document.getElementById('document-preview').textContent;")
                           .get<std::string>()
                           .find("Иванова Мария Петровна"),
                       std::string::npos);
         }},
        {"the document saved as a file",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#save-document");
             w.press(kEnter);
             // The prefix alone is enough here, since the file's contents are checked after the
             // walk.
             w.wait_until("return document.getElementById('document-saved')?.textContent.startsWith('Сохранено: ');",
                          "the saved file's place");
         }},
        {"«Все документы»: back on the document that was open",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#documents-back");
             w.press(kEnter);
             // The focus returns to the template that was opened, not to the page's heading, so
             // the user keeps their place in the list.
             focus_is(w, "#document-list .template-open[data-template=seller-claim]");
         }},
        {"Settings: the page opens at its heading; the dark theme chosen with the arrows",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#open-settings");
             w.press(kEnter);
             focus_is(w, "#settings-title");
             // Tab enters a radio group at its checked button, hence :checked rather than a fixed
             // theme. Inside the group the arrows move the focus and the choice together: two
             // presses go from the starting theme past one other to dark.
             tab_forward_to(w, "input[name=theme]:checked");
             w.press(kArrowDown + kArrowDown);
             w.wait_until("return document.documentElement.dataset.theme === 'dark';", "the dark theme");
             focus_is(w, "#theme-dark");
         }},
        {"a model file of one's own imported from the settings",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#import-small");
             w.press(kEnter);
             // Any outcome ends this wait, a refusal included, so a failed import is reported by
             // the role check with the page's own text instead of as a timeout.
             w.wait_until("return document.getElementById('import-result')?.textContent.length > 0;",
                          "the import's outcome", 120s);
             EXPECT_EQ(w.script("return document.getElementById('import-result').getAttribute('role');"), "status")
                 << w.script("return document.getElementById('import-result').textContent;");
             focus_is(w, "#import-small");
         }},
        {"the profile filled and saved",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#open-profile");
             w.press(kEnter);
             focus_is(w, "#profile-title");
             tab_forward_to(w, "#profile-fullName");
             w.press("Петров Пётр");
             tab_forward_to(w, "#save-profile");
             w.press(kEnter);
             w.wait_until("return document.getElementById('profile-result')?.textContent === 'Профиль сохранён.';",
                          "the saved profile");
         }},
        {"the shortcuts are listed in the settings",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#open-settings");
             w.press(kEnter);
             EXPECT_EQ(w.script("return document.getElementById('shortcuts-title')?.textContent;"), "Сочетания клавиш");
         }},
    });
    EXPECT_NE(read_file(saved).find("Иванова Мария Петровна"), std::string::npos);
    // A plain text search, so it relies on the settings being written without a space after the
    // colon.
    EXPECT_NE(read_file(data_file("settings.json")).find(R"("theme":"dark")"), std::string::npos);
}

TEST_F(KeyboardWindow, EscOrStopEndsAnAnswerAndTheKeyboardStaysInTheQuestionBox) {
    TinyModelOptions options{.seed = 4, .n_embd = 256, .n_layer = 4, .n_head = 4, .n_ff = 1024};
    options.script = {{'\n', 0xD0}, {0xD0, 0x96}, {0x96, 'a'}, {'a', 'b'}, {'b', '.'}, {'.', ' '}, {' ', 0xD0}};
    options.otherwise = 'c';
    // The answer cannot finish by itself, so the 'stopped' state awaited below has to come from
    // Esc or the Stop button, not from a race with a normal ending.
    options.never_ends = true;
    install_small_model(options);
    launch();
    wait_for_page_status("ready");
    const auto streaming = [](AccessibleWindow& w) {
        // Waits for more than six characters in a message still marked as streaming, so the stop
        // falls in the middle of the writing. Until such a message exists the length is undefined,
        // and undefined > 6 is false.
        w.wait_until("return document.querySelector('#messages [data-streaming=true] .message-body')"
                     "?.textContent.length > 6;",
                     "the answer being written", 120s);
    };
    walk({
        {"Esc stops the answer", [&](AccessibleWindow& w) {
             focus_is(w, "#question");
             w.press("Как же так?" + kEnter);
             streaming(w);
             w.press(kEscape);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'stopped';", "the stop");
             focus_is(w, "#question");
         }},
        {"Stop, reached with Tab, stops the next one", [&](AccessibleWindow& w) {
             w.press("А если иначе?" + kEnter);
             // The state may still read 'stopped' from the first answer, so waiting for new text
             // first keeps the check below from passing on the old value.
             streaming(w);
             tab_forward_to(w, "#stop");
             w.press(kEnter);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'stopped';", "the stop");
             // The focus was on the Stop button; it has to move to the question box rather than be
             // lost once the answer has ended.
             focus_is(w, "#question");
         }},
    });
}

// A document attached, cited and removed from the conversation with the
// keyboard alone. The open dialog's answer is in the program's environment.
TEST_F(KeyboardWindow, AttachADocumentAskAboutItAndRemoveIt) {
    install_small_model(answers_ok());
    const auto contract = m_data.path() / "Кредитный договор.txt";
    // The contract states the very thing the later question asks about, refusing the insurance, so
    // the answer has a reason to cite it.
    write_file(contract,
               "Кредитный договор\n\nСтрахование жизни заёмщика является добровольным. Заёмщик вправе "
               "отказаться от страхования в течение тридцати дней.\n");
    setenv("QUILLON_AUTOMATION_OPEN_FILE", contract.c_str(), 1);
    launch();
    wait_for_page_status("ready");
    walk({
        {"«Прикрепить документ» with Enter: the card reads the file",
         [](AccessibleWindow& w) {
             tab_forward_to(w, "#attach-document");
             w.press(kEnter);
             // The next row's question must not go out before the document has been read, or there
             // would be nothing to cite.
             w.wait_until("return !!document.querySelector('.attachment-card[data-state=read]');", "the card read");
         }},
        {"a question about it, sent with Enter",
         [](AccessibleWindow& w) {
             tab_back_to(w, "#question");
             w.press("Можно ли отказаться от страхования по кредитному договору?" + kEnter);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'done' &&"
                          " !!document.querySelector('button.source-attachment');",
                          "the answer citing the document");
             focus_is(w, "#question");
         }},
        {"the document's page opened from the sources with Enter",
         [](AccessibleWindow& w) {
             tab_back_to(w, "button.source-attachment");
             w.press(kEnter);
             // The mark shows that the reader opened with a passage highlighted, not merely that
             // it opened.
             w.wait_until("return document.querySelector('#document-reader mark') !== null;", "the page");
         }},
        {"the reader closed with Enter on «Закрыть», where the focus is, then «Убрать из беседы»",
         [](AccessibleWindow& w) {
             // Opening the page moves the focus to its Close button, so Enter works without a Tab.
             focus_is(w, "#document-close");
             w.press(kEnter);
             w.wait_until("return document.querySelector('#document-reader') === null;", "the reader closed");
             tab_forward_to(w, ".attachment-card .attachment-remove");
             w.press(kEnter);
             w.wait_until("return document.querySelector('.attachment-card') === null;", "the card gone");
         }},
    });
    unsetenv("QUILLON_AUTOMATION_OPEN_FILE");
}

}  // namespace
}  // namespace quillon::testing
