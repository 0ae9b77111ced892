#pragma once

// The real window checked the way a person who does not use the mouse, or
// does not see the screen, meets it: axe-core run inside the page on each view
// and state in both themes, and the page driven with keystrokes only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/files.h"
#include "support/tiny_model.h"

namespace quillon::testing {

// WebDriver's codes for keys that are not characters.
namespace keys {
inline const std::string kNull = "\xEE\x80\x80";
inline const std::string kTab = "\xEE\x80\x84";
inline const std::string kEnter = "\xEE\x80\x87";
inline const std::string kShift = "\xEE\x80\x88";
inline const std::string kEscape = "\xEE\x80\x8C";
inline const std::string kSpace = "\xEE\x80\x8D";
inline const std::string kArrowDown = "\xEE\x80\x95";
inline const std::string kShiftTab = kShift + kTab + kNull;
}  // namespace keys

class AccessibleWindow : public DrivenWindow {
public:
    // What a table's steps do to the window.
    using DrivenWindow::click;
    using DrivenWindow::m_session;
    using DrivenWindow::type;
    using DrivenWindow::wait_for_page_status;
    using DrivenWindow::wait_until;

    // A view or state of the window, and how the test brings it about from
    // the one before it in its table.
    struct PageState {
        std::string name;
        std::function<void(AccessibleWindow&)> reach;
    };

    AccessibleWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    nlohmann::json script(const std::string& body, const nlohmann::json& args = nlohmann::json::array()) {
        auto value = m_session->execute(body, args);
        EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
        return value ? *value : nlohmann::json();
    }

    // Brings about each state in turn and audits it.
    void audit_states(const std::vector<PageState>& states) {
        for (const auto& state : states) {
            SCOPED_TRACE(state.name);
            state.reach(*this);
            if (::testing::Test::HasFatalFailure()) return;
            audit(state.name);
        }
    }

    // Runs axe-core on the page as it is, in the light and the dark theme
    // (the page's own setting is put back). The counts of every impact go to
    // the build tree's accessibility/ folder; a serious or critical violation
    // fails the test, named with the elements it was found on.
    void audit(const std::string& name) {
        inject_axe();
        nlohmann::json counts = nlohmann::json::object();
        for (const std::string theme : {"light", "dark"}) {
            auto found = m_session->execute_async(R"JS(
              const [theme, done] = arguments;
              const root = document.documentElement;
              const before = root.dataset.theme;
              root.dataset.theme = theme;
              const putBack = () => {
                if (before === undefined) delete root.dataset.theme; else root.dataset.theme = before;
              };
              // The colours change with a short transition: the audit reads
              // them once every transition has ended.
              const settled = () => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));
              requestAnimationFrame(() => requestAnimationFrame(() => settled().then(() => {
                axe.run(document, {
                  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
                  resultTypes: ['violations'],
                }).then((result) => {
                  putBack();
                  done(result.violations.map((v) => ({
                    id: v.id, impact: v.impact, help: v.help,
                    nodes: v.nodes.map((n) => n.target.join(' ') + ' — ' + (n.failureSummary || '')).slice(0, 6),
                    count: v.nodes.length,
                  })));
                }, (error) => { putBack(); done({ error: String(error) }); });
              })));
            )JS", nlohmann::json::array({theme}));
            ASSERT_TRUE(found.has_value()) << name << " " << theme << ": " << found.error();
            ASSERT_TRUE(found->is_array()) << name << " " << theme << ": " << *found;
            nlohmann::json by_impact = {{"minor", 0}, {"moderate", 0}, {"serious", 0}, {"critical", 0}};
            for (const auto& violation : *found) {
                const std::string impact = violation.value("impact", "minor");
                by_impact[impact] = by_impact.value(impact, 0) + violation["count"].get<int>();
                EXPECT_TRUE(impact != "serious" && impact != "critical")
                    << name << " (" << theme << "): " << violation["id"].get<std::string>() << " — "
                    << violation["help"].get<std::string>() << "\n  " << violation["nodes"].dump(2);
            }
            counts[theme] = {{"impact", by_impact}, {"rules", *found}};
        }
        const auto dir = std::filesystem::path(QUILLON_SCREENSHOT_DIR) / "accessibility";
        std::filesystem::create_directories(dir);
        write_file(dir / ("axe-" + name + ".json"), counts.dump(2));
    }

    // Twice the text size (the root's font size, which every text size of
    // the page is relative to): the page needs no sideways scrolling, the
    // question box and its button stay in the window with room for a line of
    // words in the box, and no control cuts
    // its text. A picture of each theme goes to the build tree's
    // large-text/ folder. The text size is put back. Where the desktop's text
    // size already doubles the page's, `root_size` is "" and the root's size
    // is left alone.
    void expect_large_text_holds(const std::string& name, const std::string& root_size = "200%") {
        auto problems = m_session->execute_async(R"JS(
          const [rootSize, done] = arguments;
          document.documentElement.style.fontSize = rootSize;
          document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => {
            const problems = [];
            // What sticks out past a box's right edge: elements, or text that
            // does not break.
            const wider = (box) => {
              const right = box.getBoundingClientRect().right + 2;
              const out = [...box.querySelectorAll('*')].filter((c) => c.getBoundingClientRect().right > right)
                .map((c) => c.id || c.className || c.tagName);
              const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
              for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                const range = document.createRange();
                range.selectNodeContents(node);
                if (range.getBoundingClientRect().right > right) out.push('«' + node.textContent.trim().slice(0, 30) + '»');
              }
              return out.slice(-4).join(', ');
            };
            const root = document.documentElement;
            if (root.scrollWidth > window.innerWidth) problems.push('sideways scrolling: ' + root.scrollWidth);
            if (root.scrollHeight > window.innerHeight) problems.push('the window scrolls as a whole: ' + root.scrollHeight);
            for (const el of document.querySelectorAll('body *')) {
              const style = getComputedStyle(el);
              if (['auto', 'scroll'].includes(style.overflowX) && !['TEXTAREA', 'PRE', 'INPUT'].includes(el.tagName)
                  && el.scrollWidth > el.clientWidth + 2)
                problems.push('sideways scrolling in ' + (el.id || el.className || el.tagName) + ': ' +
                              el.scrollWidth + ' > ' + el.clientWidth + ' (' +
                              wider(el) + ')');
            }
            for (const id of ['question', 'send', 'stop']) {
              const el = document.getElementById(id);
              if (!el) continue;
              const box = el.getBoundingClientRect();
              if (box.right > window.innerWidth + 1 || box.bottom > window.innerHeight + 1 || box.height < 8)
                problems.push('#' + id + ' outside the window: ' + JSON.stringify(box));
              // Room for a line of words in the question box, not a sliver.
              const em = parseFloat(getComputedStyle(el).fontSize);
              if (id === 'question' && box.width < 12 * em)
                problems.push('#question too narrow to read: ' + Math.round(box.width) + ' px for text of ' + em + ' px');
            }
            const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden'
              && !el.closest('.visually-hidden');
            for (const el of document.querySelectorAll('button, label, h1, h2, .nav-button, .topic span, select, input')) {
              if (!visible(el)) continue;
              const style = getComputedStyle(el);
              const clips = (style.overflowX !== 'visible' || style.overflowY !== 'visible') && style.textOverflow !== 'ellipsis';
              const what = (el.id || el.className || el.tagName) + ' ' + el.textContent.trim().slice(0, 40);
              if (el.tagName === 'INPUT' || el.tagName === 'SELECT') continue;  // their text scrolls inside
              if (clips && (el.scrollWidth > el.clientWidth + 2 || el.scrollHeight > el.clientHeight + 2))
                problems.push('cut: ' + what);
              else if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 2)
                problems.push('spills out: ' + what);
            }
            const fontSize = getComputedStyle(document.body).fontSize;
            done({ problems, fontSize });
          })));
        )JS", nlohmann::json::array({root_size}));
        ASSERT_TRUE(problems.has_value()) << problems.error();
        EXPECT_EQ((*problems)["fontSize"], "30px") << name << ": the body's text is not twice its size";
        EXPECT_EQ((*problems)["problems"], nlohmann::json::array()) << name;
        const auto dir = std::filesystem::path(QUILLON_SCREENSHOT_DIR) / "large-text";
        std::filesystem::create_directories(dir);
        for (const std::string theme : {"light", "dark"}) {
            ASSERT_TRUE(m_session->execute("document.documentElement.dataset.theme = arguments[0]; return 1;",
                                           nlohmann::json::array({theme})).has_value());
            auto drawn = m_session->execute_async(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
                "Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))).then(() => done(1))));");
            ASSERT_TRUE(drawn.has_value()) << drawn.error();
            auto png = m_session->screenshot_png();
            ASSERT_TRUE(png.has_value()) << png.error();
            write_file(dir / (name + "-" + theme + ".png"), *png);
        }
        ASSERT_TRUE(m_session->execute("document.documentElement.style.fontSize = '';"
                                       "delete document.documentElement.dataset.theme; return 1;").has_value());
    }

    // Brings about each state in turn and checks it at twice the text size.
    void check_large_text(const std::vector<PageState>& states) {
        for (const auto& state : states) {
            SCOPED_TRACE(state.name);
            state.reach(*this);
            if (::testing::Test::HasFatalFailure()) return;
            expect_large_text_holds(state.name);
        }
    }

    // The page's element that has the focus, as "#id", "tag.class" or the
    // element's accessible text.
    std::string focused() {
        auto value = script(R"JS(
          const el = document.activeElement;
          if (!el || el === document.body) return 'body';
          if (el.id) return '#' + el.id;
          const action = el.dataset.action ? '[data-action=' + el.dataset.action + ']' : '';
          return el.tagName.toLowerCase() + (el.classList.length ? '.' + [...el.classList].join('.') : '') + action;
        )JS");
        return value.is_string() ? value.get<std::string>() : std::string("?");
    }

    // Presses Tab (or Shift+Tab) until the element matching selector has the
    // focus; fails after `limit` presses. Each step must show its focus.
    void tab_to(const std::string& selector, int limit = 40, bool backwards = false) {
        for (int i = 0; i < limit; ++i) {
            if (script("return document.activeElement?.matches(arguments[0]) ?? false;",
                       nlohmann::json::array({selector})) == true) {
                expect_focus_visible();
                return;
            }
            ASSERT_TRUE(m_session->press_keys(backwards ? keys::kShiftTab : keys::kTab).has_value());
        }
        FAIL() << "Tab never reached " << selector << "; the focus is on " << focused();
    }

    // The focused element draws a focus ring (an outline or a box shadow).
    // The ring may follow the focus by a frame or a short transition, which
    // a busy machine stretches: the check waits up to two seconds for it.
    void expect_focus_visible() {
        nlohmann::json ring;
        for (int attempt = 0; attempt < 20; ++attempt) {
            ring = focus_ring();
            if (ring == true) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(ring, true) << "no visible focus on " << ring;
    }

    nlohmann::json focus_ring() {
        return script(R"JS(
          const el = document.activeElement;
          if (!el || el === document.body) return 'nothing focused';
          const style = getComputedStyle(el);
          const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2;
          const shadow = style.boxShadow !== 'none';
          // A radio hidden under its label shows the ring on the label's text.
          const label = el.type === 'radio' && el.nextElementSibling
            ? getComputedStyle(el.nextElementSibling).outlineStyle !== 'none' : false;
          return outline || shadow || label ? true : (el.id || el.className || el.tagName);
        )JS");
    }

    void press(const std::string& text) {
        auto pressed = m_session->press_keys(text);
        ASSERT_TRUE(pressed.has_value()) << pressed.error();
    }

private:
    void inject_axe() {
        if (script("return typeof window.axe === 'object';") == true) return;
        static const std::string source = read_file(QUILLON_AXE_SCRIPT);
        auto loaded = m_session->execute(source + "\n;return typeof window.axe;");
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        ASSERT_EQ(*loaded, "object");
    }
};

}  // namespace quillon::testing
