// End to end: axe-core, run inside the real window, finds no serious or
// critical violation on any view or state of the page, in either theme. Each
// test walks a table of states; a new view is one more row.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/accessible_window.h"
#include "support/sha256_hex.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using State = AccessibleWindow::PageState;

// A model that never ends its turn, large enough to write at a pace the test
// can look at, and to read a prompt with passages for a while.
TinyModelOptions never_ends() {
    TinyModelOptions options{.seed = 4, .n_embd = 256, .n_layer = 4, .n_head = 4, .n_ff = 1024};
    // The pairs form a ring: each second byte is the first byte of the next pair, and the space
    // leads back to 0xD0. 0xD0 0x96 is the UTF-8 for «Ж», so the two must stay adjacent or the
    // text stops being valid UTF-8.
    options.script = {{'\n', 0xD0}, {0xD0, 0x96}, {0x96, 'a'}, {'a', 'b'}, {'b', '.'}, {'.', ' '}, {' ', 0xD0}};
    options.otherwise = 'c';
    options.never_ends = true;
    return options;
}

class AxeWindow : public AccessibleWindow {};

TEST_F(AxeWindow, EveryViewHasNoSeriousViolation) {
    install_small_model(answers_ok());
    launch();
    wait_for_page_status("ready");
    // The rows are one continuous session: audit_states does not reset the page between them, so
    // each step starts from what the row before left open. Moving or removing a row can break the
    // ones after it. A fatal failure while reaching a state ends the walk, but a violation found
    // in one state does not.
    audit_states({
        {"chat-empty", [](AccessibleWindow&) {}},
        {"chat-answered",
         [](AccessibleWindow& w) {
             w.type("#question", "Как вернуть деньги за сломанный телефон?" + keys::kEnter);
             // Both conditions are needed: an audit taken before the sources are drawn would pass
             // without having looked at them. The later chat rows also work on this question and
             // its conversation.
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'done' &&"
                          " !!document.querySelector('#messages .sources');",
                          "the answer with its sources");
         }},
        {"chat-editing-question",
         [](AccessibleWindow& w) { w.click("#messages .message[data-role=user] [data-action=edit]"); }},
        {"chat-renaming",
         [](AccessibleWindow& w) {
             // Escape first leaves the question editor that the previous row opened.
             w.press(keys::kEscape);
             w.click(".conversation [data-action=rename]");
         }},
        {"delete-dialog",
         [](AccessibleWindow& w) {
             // Escape drops the renaming, so the conversation is back in its usual state before
             // its delete button is pressed.
             w.press(keys::kEscape);
             w.click(".conversation [data-action=delete]");
             w.wait_until("return !!document.querySelector('.dialog');", "the dialog");
         }},
        {"reference",
         [](AccessibleWindow& w) {
             // The dialog is dismissed, not confirmed, so nothing is deleted.
             w.press(keys::kEscape);
             w.click("#open-reference");
             w.wait_until("return document.querySelectorAll('#reference-toc .reference-document-toggle').length > 0;",
                          "the contents");
         }},
        {"reference-section",
         [](AccessibleWindow& w) {
             // The document is unfolded first, since its sections are chosen from the contents
             // below it.
             w.click("#reference-toc .reference-document-toggle");
             w.click("#reference-toc .reference-section");
             w.wait_until("return !!document.querySelector('#reference-reader[data-passage] .reference-text');", "the section");
         }},
        {"reference-search",
         [](AccessibleWindow& w) {
             w.type("#reference-search", "потерял паспорт" + keys::kEnter);
             w.wait_until("return !!document.querySelector('#reference-results .reference-result');", "the hits");
         }},
        {"reference-nothing-found",
         [](AccessibleWindow& w) {
             // Selecting the earlier query makes the typed letters replace it; otherwise they
             // would be added to «потерял паспорт».
             w.script("const f = document.getElementById('reference-search'); f.select(); return 1;");
             w.type("#reference-search", "жжжжщщщ" + keys::kEnter);
             // The ?. gives undefined while the element does not exist, so the wait polls on
             // instead of failing on a null.
             w.wait_until("return document.getElementById('reference-search-state')?.textContent === 'Ничего не нашлось.';",
                          "nothing found");
         }},
        {"documents",
         [](AccessibleWindow& w) {
             w.click("#open-documents");
             w.wait_until("return !!document.querySelector('#document-list .template-open');", "the list");
         }},
        {"document-form",
         [](AccessibleWindow& w) {
             w.click("#document-list .template-open");
             w.wait_until("return !!document.querySelector('#document-form input[data-label]');", "the form");
         }},
        {"profile", [](AccessibleWindow& w) { w.click("#open-profile"); }},
        {"settings",
         [](AccessibleWindow& w) {
             w.click("#open-settings");
             w.wait_until("return document.getElementById('tier-state')?.dataset.known === 'true';", "the facts");
         }},
        {"narrow-window",
         [](AccessibleWindow& w) {
             // An ASSERT in a lambda leaves only the lambda; audit_states then sees the fatal
             // failure and stops before auditing. This row comes last because the window is not
             // made wide again.
             ASSERT_TRUE(w.m_session->set_window_size(800, 640).has_value());
             // The resize request can return before the page has been laid out anew, so the page's
             // own width is what counts.
             w.wait_until("return window.innerWidth === 800;", "the narrow window");
             w.click(".conversation-open");
         }},
    });
}

TEST_F(AxeWindow, AtTwiceTheTextSizeTheNarrowestWindowKeepsEverythingInView) {
    install_small_model(answers_ok());
    launch();
    wait_for_page_status("ready");
    ASSERT_TRUE(m_session->set_window_size(800, 640).has_value());
    wait_until("return window.innerWidth === 800;", "the narrow window");
    // The window is narrowed once, before the table, so every row is checked at 800 by 640. The
    // text is doubled only during each check and put back afterwards, so the steps themselves
    // click on a page of the usual text size.
    check_large_text({
        {"chat-empty", [](AccessibleWindow&) {}},
        {"chat-answered",
         [](AccessibleWindow& w) {
             w.type("#question", "Как вернуть деньги за сломанный телефон?" + keys::kEnter);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'done' &&"
                          " !!document.querySelector('#messages .sources');",
                          "the answer with its sources");
         }},
        {"reference-section",
         [](AccessibleWindow& w) {
             // The section is reached from a source button under the answer, not from the
             // contents, so this row depends on the answer of the row before.
             w.click("#messages .sources button.source");
             w.wait_until("return !!document.querySelector('#reference-reader[data-passage] .reference-text');",
                          "the section");
         }},
        {"document-form",
         [](AccessibleWindow& w) {
             w.click("#open-documents");
             w.wait_until("return !!document.querySelector('#document-list .template-open');", "the list");
             w.click("#document-list .template-open");
             w.wait_until("return !!document.querySelector('#document-form input[data-label]');", "the form");
         }},
        {"profile", [](AccessibleWindow& w) { w.click("#open-profile"); }},
        {"settings",
         [](AccessibleWindow& w) {
             // Settings gets two checks. The next row finds the nearest scrolling ancestor of the
             // shortcuts list and moves it by the distance between their tops: a list at 900 in a
             // box at 100 scrolls by 800, which puts the list at the top if there is enough left
             // to scroll.
             w.click("#open-settings");
             w.wait_until("return document.getElementById('tier-state')?.dataset.known === 'true';", "the facts");
         }},
        {"settings-scrolled",
         [](AccessibleWindow& w) { w.script(R"JS(
             const list = document.getElementById('shortcuts');
             let box = list.parentElement;
             while (box && !['auto', 'scroll'].includes(getComputedStyle(box).overflowY)) box = box.parentElement;
             box.scrollTop += list.getBoundingClientRect().top - box.getBoundingClientRect().top;
             return 1;
           )JS"); }},
    });
}

TEST_F(AxeWindow, TheStatesOfAnAnswerHaveNoSeriousViolation) {
    install_small_model(never_ends());
    launch();
    wait_for_page_status("ready");
    // All three rows follow one answer through its life, so the question is asked only in the
    // first. A model that ended its turn could finish during an audit and leave the next row
    // waiting for a state already past.
    audit_states({
        // A question that finds passages: the prompt takes a while to read.
        {"waiting",
         [](AccessibleWindow& w) {
             w.type("#question", "Как вернуть деньги за сломанный телефон по гарантии?" + keys::kEnter);
             w.wait_until("return document.getElementById('answer-wait')?.dataset.stage === 'prompt';",
                          "the prompt being read");
         }},
        {"streaming",
         [](AccessibleWindow& w) {
             // A few words must be on the page before the audit, not just an empty streaming
             // message. The longer limit allows for the rest of the prompt being read before the
             // first word appears.
             w.wait_until("return document.querySelector('#messages [data-streaming=true] .message-body')"
                          "?.textContent.length > 12;",
                          "the answer being written", 120s);
         }},
        {"stopped",
         [](AccessibleWindow& w) {
             // The model does not end its turn, so it is Escape that has to bring the answer to
             // its stopped state.
             w.press(keys::kEscape);
             w.wait_until("return document.getElementById('answer-state').dataset.state === 'stopped';", "the stop");
         }},
    });
}

TEST_F(AxeWindow, AFailedDownloadHasNoSeriousViolation) {
    // Nothing listens on the discard port: the download fails at once.
    m_model_server_url = "http://127.0.0.1:9/";
    // The small tier is chosen but no model is installed, which is why the program turns to the
    // server at launch.
    write_file(data_file("settings.json"), R"({"modelTier":"small"})");
    launch();
    // There is no wait for "ready" before the table, because this page does not get there; the
    // first row waits for "failed" instead.
    audit_states({
        {"download-failed", [](AccessibleWindow& w) { w.wait_for_page_status("failed"); }},
        {"download-failed-settings", [](AccessibleWindow& w) { w.click("#open-settings"); }},
    });
}

TEST_F(AxeWindow, ADownloadInProgressHasNoSeriousViolation) {
    // The server sends the first bytes of a model and then holds the rest
    // back until the test ends.
    const std::string model(2'000'000, 'm');
    // The manifest gives the file under the tier's name and its hash under the same name with
    // "-h". The hash is of the whole 2,000,000 bytes, although only the first 100,000, one
    // twentieth, are sent before the stall.
    m_models.serve("model-manifest.json",
                   json({{"small", "tiny-s.gguf"}, {"small-h", sha256_hex(model)}}).dump());
    m_models.serve("tiny-s.gguf", model, {ServeBehaviour::Mode::Stall, 100'000});
    write_file(data_file("settings.json"), R"({"modelTier":"small"})");
    launch();
    audit_states({
        {"downloading", [](AccessibleWindow& w) { w.wait_for_page_status("downloading"); }},
    });
    // This runs even after a fatal failure inside audit_states, which returns only from that
    // function, so the held response is let go either way.
    m_models.release_stalls();
}

TEST_F(AxeWindow, TheUpdateNoticeAndAnUnreadableListHaveNoSeriousViolation) {
    install_small_model({.seed = 7});
    // The hash is taken from the file actually installed, so that the record beside it matches and
    // the manifest alone makes the difference.
    const std::string installed = read_file(data_file("models/model-s.gguf"));
    write_file(data_file("models/model-s.source"),
               R"({"tier":"small","file":"tiny-s.gguf","hash":")" + sha256_hex(installed) + R"("})");
    // The same file name with another hash is what makes an update. The newer file itself is not
    // served here, since the notice is audited without starting the download.
    m_models.serve("model-manifest.json", json({{"small", "tiny-s.gguf"}, {"small-h", sha256_hex("newer")}}).dump());
    // An opening brace with no valid JSON after it makes the list unreadable; it has to be in
    // place before the program starts and loads it.
    write_file(data_file("conversations.json"), "{broken");
    launch();
    wait_for_page_status("ready");
    audit_states({
        {"update-notice-unreadable-list",
         [](AccessibleWindow& w) {
             // The two notices have separate causes, the manifest and the broken list, and may
             // appear in either order, so the audit waits until both are on the page.
             w.wait_until("return !!document.getElementById('update-notice') &&"
                          " !!document.getElementById('store-problem');",
                          "the update notice and the notice of the unreadable list");
         }},
        {"replace-list-dialog",
         [](AccessibleWindow& w) {
             w.click("#reset-store");
             w.wait_until("return !!document.querySelector('.dialog');", "the dialog");
         }},
    });
}

// The person's own documents: a card read and a refused file's card, then
// the reader of the page an answer drew on. The open dialog's answer is in
// the program's environment, so it is set before the launch.
TEST_F(AxeWindow, TheAttachedDocumentsHaveNoSeriousViolation) {
    install_small_model(answers_ok());
    const auto contract = m_data.path() / "Кредитный договор.txt";
    write_file(contract,
               "Кредитный договор\n\nСтрахование жизни заёмщика является добровольным. Заёмщик вправе "
               "отказаться от страхования в течение тридцати дней и вернуть уплаченную премию.\n");
    // An empty file has no text to read, which makes it the refused one of the pair.
    const auto empty = m_data.path() / "Пустой.txt";
    write_file(empty, "");
    // The two paths are joined by a newline, so a single press of the attach button brings in both
    // files.
    setenv("QUILLON_AUTOMATION_OPEN_FILE", (contract.string() + "\n" + empty.string()).c_str(), 1);
    launch();
    // The started program keeps its own copy of the environment; clearing the variable here keeps
    // it from reaching programs launched by later tests.
    unsetenv("QUILLON_AUTOMATION_OPEN_FILE");
    wait_for_page_status("ready");
    audit_states({
        {"attachments",
         [](AccessibleWindow& w) {
             w.click("#attach-document");
             // The counts are exact: one card for each file, so a file shown twice or still being
             // read keeps the wait going.
             w.wait_until("return document.querySelectorAll('.attachment-card[data-state=read]').length === 1 &&"
                          " document.querySelectorAll('.attachment-card[data-state=refused]').length === 1;",
                          "one card read and one refused");
         }},
        {"attachment-reader",
         [](AccessibleWindow& w) {
             // The question repeats the contract's own words about refusing insurance, so that the
             // attached file is found among the sources.
             w.type("#question", "Можно ли отказаться от страхования по кредитному договору?" + keys::kEnter);
             w.wait_until("return document.querySelector('button.source-attachment') !== null;",
                          "the document among the sources");
             w.click("button.source-attachment");
             w.wait_until("return document.querySelector('#document-reader mark') !== null;", "the page");
         }},
    });
}

// The desktop's own settings, as GTK reads them when no settings daemon runs:
// the theme and animations from its settings file, the text size from the
// display's Xft.dpi (192 dpi: «Крупный текст» at twice the usual size).
class DesktopSettingsWindow : public AccessibleWindow {
protected:
    void TearDown() override {
        AccessibleWindow::TearDown();
        // The variable belongs to the whole test process, so without this later tests would start
        // their windows with this test's desktop settings.
        unsetenv("XDG_CONFIG_HOME");
    }

    // Must be called before launch(), as the program takes the variable from the environment it
    // starts with. Each entry in lines is a key=value line ending in a newline; the group header
    // is added here.
    void use_desktop_settings(const std::string& lines) {
        std::filesystem::create_directories(m_config.path() / "gtk-3.0");
        write_file(m_config.path() / "gtk-3.0" / "settings.ini", "[Settings]\n" + lines);
        setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
    }

    // A new fixture is built for each test, so each has its own folder and no settings carry over.
    TempDir m_config;
};

TEST_F(DesktopSettingsWindow, LargeTextHighContrastAndNoAnimationsAreFollowed) {
    use_desktop_settings("gtk-theme-name=HighContrast\ngtk-enable-animations=0\n");
    // 192 is twice the usual 96 dpi, so the 15px body text should come out at 30px.
    m_x_resources = "Xft.dpi:\t192\n";
    install_small_model(answers_ok());
    launch();
    wait_for_page_status("ready");
    // The media queries show that the web view passes the desktop's choices on; the transition and
    // the colour show that the page's styles act on them. The colour is trimmed because a custom
    // property may keep the spaces around its value.
    const json seen = script(R"JS(
      const root = getComputedStyle(document.documentElement);
      return {
        motion: matchMedia('(prefers-reduced-motion: reduce)').matches,
        transition: getComputedStyle(document.getElementById('send')).transitionDuration,
        contrast: matchMedia('(prefers-contrast: more)').matches,
        muted: root.getPropertyValue('--muted').trim(),
      };
    )JS");
    EXPECT_EQ(seen["motion"], true) << seen;
    EXPECT_EQ(seen["transition"], "0s") << seen;
    EXPECT_EQ(seen["contrast"], true) << seen;
    EXPECT_EQ(seen["muted"], "#1b1f24") << seen;
    // Twice the text on the narrowest window, from the desktop alone.
    ASSERT_TRUE(m_session->set_window_size(800, 640).has_value());
    wait_until("return window.innerWidth === 800;", "the narrow window");
    // The empty root size leaves the page's own font size alone, so the 30px this check expects
    // can come only from the desktop's setting.
    expect_large_text_holds("desktop-large-text", "");
}

// The counterpart of the test above: with animations on and 96 dpi nothing may be enlarged or
// reduced, which shows that the effects there come from the settings and are not simply always on.
TEST_F(DesktopSettingsWindow, TheUsualTextSizeIsTheUsualSize) {
    use_desktop_settings("gtk-enable-animations=1\n");
    m_x_resources = "Xft.dpi:\t96\n";
    install_small_model(answers_ok());
    launch();
    wait_for_page_status("ready");
    EXPECT_EQ(script("return getComputedStyle(document.body).fontSize;"), "15px");
    EXPECT_EQ(script("return matchMedia('(prefers-reduced-motion: reduce)').matches;"), false);
}

}  // namespace
}  // namespace quillon::testing
