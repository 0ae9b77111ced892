// End to end: the interface in the real window, over generated models and a
// model server on loopback. What a user keeps (conversations, profile,
// settings) survives a restart; stored text is never run as markup; an
// unreadable conversations file is kept; the update notice leads to a new
// download. Screenshots of the main screens in both themes go to the build
// tree's screenshots/ folder.

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/sha256_hex.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// WebDriver's codes for keys that are not characters.
const std::string kEnter = "\xEE\x80\x87";

// A scripted model whose every answer is "OK.".
TinyModelOptions answers_in_capitals() {
    TinyModelOptions options{.seed = 6};
    options.script = {{'\n', 'O'}, {'O', 'K'}, {'K', '.'}, {'.', kTinyImEnd}};
    options.otherwise = kTinyImEnd;
    return options;
}

class InterfaceWindow : public DrivenWindow {
protected:
    InterfaceWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    std::string text_of(const std::string& selector) {
        auto text = m_session->execute("const el = document.querySelector(arguments[0]);"
                                       "return el ? el.textContent.trim() : null;",
                                       json::array({selector}));
        EXPECT_TRUE(text.has_value()) << selector;
        return text && text->is_string() ? text->get<std::string>() : std::string("<none: ") + selector + ">";
    }

    json script(const std::string& body) {
        auto value = m_session->execute(body);
        EXPECT_TRUE(value.has_value()) << body << ": " << (value ? "" : value.error());
        return value ? *value : json();
    }

    // Asks a question by typing it and pressing Enter; waits for the answer.
    void ask(const std::string& question) {
        type("#question", question + kEnter);
        wait_until("return document.getElementById('answer-state').dataset.state === 'done';", "a finished answer");
    }

    // Waits until the file holds a JSON value for which `done` holds.
    template <class Predicate>
    json wait_for_record(const std::string& name, Predicate&& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        json value;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(data_file(name))) {
                value = json::parse(read_file(data_file(name)), nullptr, false);
                if (!value.is_discarded() && done(value)) return value;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << name << " never reached the expected content: " << value;
        return value;
    }
};

TEST_F(InterfaceWindow, ConversationsProfileAndSettingsSurviveARestart) {
    write_file(data_file("settings.json"), R"({"modelTier":"small","window":"kept"})");
    write_small_model(answers_in_capitals());
    launch();
    wait_for_page_status("ready");

    // A question on taxes, sent with Enter.
    click("#topic-tax + span");
    ask("Как получить налоговый вычет за лечение?");
    EXPECT_EQ(text_of("#messages .message[data-role=assistant] .message-body"), "OK.");
    EXPECT_EQ(text_of(".conversation-title"), "Как получить налоговый вычет за лечение?");
    screenshots("chat");

    // Renamed by the user.
    click(".conversation [data-action=rename]");
    // The old title is selected: typing replaces it.
    type(".rename-input", "Вычет за лечение" + kEnter);
    wait_until("return document.querySelector('.conversation-title')?.textContent === 'Вычет за лечение';",
               "the new title");

    // The profile, typed in and saved.
    click("#open-profile");
    EXPECT_NE(text_of("#profile-privacy").find("хранится только на этом компьютере"), std::string::npos);
    type("#profile-fullName", "Иванова Мария Петровна");
    type("#profile-birthDate", "01.02.1990");
    type("#profile-address", "г. Казань, ул. Баумана, д. 1");
    click("#save-profile");
    wait_until("return document.getElementById('profile-result')?.textContent === 'Профиль сохранён.';",
               "the saved profile");
    EXPECT_EQ(read_file(data_file("profile.json")),
              R"({"fullName":"Иванова Мария Петровна","birthDate":"01.02.1990","address":"г. Казань, ул. Баумана, д. 1"})");
    screenshots("profile");

    // Settings: what the back end says about the model, the answer length
    // and the theme; keys the interface does not own are kept.
    click("#open-settings");
    wait_until("return document.getElementById('tier-state')?.dataset.known === 'true';", "the model size facts");
    const json tier = invoke("get_model_tier_state")["ok"];
    EXPECT_EQ(text_of("#tier-ram"), std::to_string(tier["ramGb"].get<int>()) + " ГБ");
    EXPECT_EQ(text_of("#tier-current"), "малая модель");
    EXPECT_EQ(text_of("#tier-files"), "малая — скачана, средняя — не скачана");
    EXPECT_EQ(script("return document.getElementById('tier-small').checked;"), true);
    click("#max-tokens option[value='512']");
    click("#theme-dark");
    auto settings = wait_for_record("settings.json", [](const json& v) { return v.value("theme", "") == "dark"; });
    EXPECT_EQ(settings, json::parse(R"({"window":"kept","modelTier":"small","maxTokens":512,"theme":"dark","prepareWhileTyping":true})"));
    EXPECT_EQ(script("return document.documentElement.dataset.theme;"), "dark");
    screenshots("settings");

    relaunch();
    wait_for_page_status("ready");
    wait_until("return document.querySelectorAll('.conversation').length === 1;", "the stored conversation");
    EXPECT_EQ(text_of(".conversation-title"), "Вычет за лечение");
    EXPECT_EQ(script("return document.documentElement.dataset.theme;"), "dark");
    click(".conversation-open");
    EXPECT_EQ(script("return [...document.querySelectorAll('#messages .message .message-body')].map(e => e.textContent.trim());"),
              json::array({"Как получить налоговый вычет за лечение?", "OK."}));
    EXPECT_EQ(script("return document.getElementById('topic-tax').checked;"), true);

    click("#open-profile");
    EXPECT_EQ(script("return ['fullName','birthDate','address'].map(k => document.getElementById('profile-' + k).value);"),
              json::array({"Иванова Мария Петровна", "01.02.1990", "г. Казань, ул. Баумана, д. 1"}));
    click("#open-settings");
    EXPECT_EQ(script("return [document.getElementById('theme-dark').checked, document.getElementById('max-tokens').value];"),
              json::array({true, "512"}));

    // Applying another size saves it and loads the model again: the medium
    // model is not on this machine, and this server has none.
    click("#tier-medium");
    click("#apply-tier");
    wait_for_record("settings.json", [](const json& v) { return v.value("modelTier", "") == "medium"; });
    EXPECT_EQ(wait_for_page_status("failed").find("Не удалось подготовить модель: "), 0u);
    wait_until("return document.getElementById('tier-current')?.textContent === 'средняя модель';",
               "the new size in the settings");

    // Deleting asks first; cancelling keeps the conversation.
    click(".conversation-open");
    click(".conversation [data-action=delete]");
    EXPECT_NE(text_of("#dialog-text").find("«Вычет за лечение»"), std::string::npos);
    click(".dialog [data-action=cancel]");
    EXPECT_EQ(script("return document.querySelectorAll('.conversation').length;"), 1);
    click(".conversation [data-action=delete]");
    click(".dialog [data-action=confirm]");
    wait_until("return document.querySelectorAll('.conversation').length === 0;", "the deletion");
    auto stored = wait_for_record("conversations.json", [](const json& v) { return v["conversations"].empty(); });
    EXPECT_EQ(stored, json::parse(R"({"version":1,"conversations":[]})"));
}

TEST_F(InterfaceWindow, TheLastAnswerCanBeAskedAgainAndTheLastQuestionEdited) {
    write_file(data_file("settings.json"), R"({"modelTier":"small"})");
    write_small_model(answers_in_capitals());
    launch();
    wait_for_page_status("ready");
    ask("Сколько дней на возврат товара?");
    auto bodies = [this] {
        return script("return [...document.querySelectorAll('#messages .message .message-body')]"
                      ".map(e => e.textContent.trim());");
    };
    EXPECT_EQ(bodies(), json::array({"Сколько дней на возврат товара?", "OK."}));

    // Copy puts the answer on the clipboard; the page says whether it could.
    click("#messages .message[data-role=assistant] [data-action=copy]");
    wait_until("return [...document.querySelectorAll('.toast')].some(t => t.textContent === 'Ответ скопирован.');",
               "the copy confirmation");

    // Asked again: the old answer is replaced, not added to.
    script("window.__asked = 0; window.quillon.listen('generation-token', () => window.__asked++); return 1;");
    click("#messages [data-action=regenerate]");
    wait_until("return window.__asked > 0 && document.getElementById('answer-state').dataset.state === 'done';",
               "the answer asked again");
    EXPECT_EQ(bodies(), json::array({"Сколько дней на возврат товара?", "OK."}));

    // The last question, edited and sent again, replaces the old one.
    click("#messages .message[data-role=user] [data-action=edit]");
    type("#edit-question", " А для техники?");
    click("#resend");
    wait_until("return document.querySelectorAll('#messages .message').length === 2 &&"
               " document.getElementById('answer-state').dataset.state === 'done' &&"
               " document.querySelector('#messages .message[data-role=user] .message-body').textContent.includes('техники');",
               "the edited question answered");
    EXPECT_EQ(bodies(), json::array({"Сколько дней на возврат товара? А для техники?", "OK."}));
    auto stored = wait_for_record("conversations.json", [](const json& v) {
        return v["conversations"].size() == 1 && v["conversations"][0]["messages"].size() == 2 &&
               v["conversations"][0]["messages"][0]["content"] == "Сколько дней на возврат товара? А для техники?";
    });
    EXPECT_EQ(stored["conversations"][0]["title"], "Сколько дней на возврат товара?") << "the title stays";

    // Search finds it by a word of the question, and not by a word it lacks.
    type("#search", "техники");
    EXPECT_EQ(script("return document.querySelectorAll('.conversation').length;"), 1);
    type("#search", "ипотека");
    EXPECT_EQ(text_of(".list-empty"), "Ничего не нашлось.");
}

TEST_F(InterfaceWindow, StoredMarkupIsShownAsTextAndNothingRuns) {
    const std::string answer = "Ответ <script>window.__ran = 'script'</script> и "
                               "<img src=x onerror=\"window.__ran = 'img'\">\n\n[файл](ftp://example.org/file)";
    const std::string question = "<img src=y onerror=\"window.__ran = 'question'\">";
    json stored = {{"version", 1},
                   {"conversations",
                    json::array({{{"id", "c1"},
                                  {"title", "<b onclick=\"window.__ran = 'title'\">Заголовок</b>"},
                                  {"topic", "general"},
                                  {"createdAt", 1},
                                  {"updatedAt", 2},
                                  {"messages",
                                   json::array({{{"role", "user"}, {"content", question}, {"at", 1}},
                                                {{"role", "assistant"}, {"content", answer}, {"at", 2}}})}}})}};
    write_file(data_file("conversations.json"), stored.dump());
    launch();
    click(".conversation-open");
    wait_until("return document.querySelectorAll('#messages .message').length === 2;", "the stored messages");
    // Give anything that might run the frames it would need.
    ASSERT_TRUE(m_session
                    ->execute_async("const done = arguments[0];"
                                    "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(1), 200)));")
                    .has_value());

    EXPECT_EQ(script("return document.querySelectorAll('#messages script, #messages img, .sidebar b').length;"), 0);
    EXPECT_EQ(script("return window.__ran === undefined;"), true);
    EXPECT_EQ(text_of("#messages .message[data-role=user] .message-body"), question);
    const std::string shown = text_of("#messages .message[data-role=assistant] .message-body");
    EXPECT_NE(shown.find("<script>window.__ran = 'script'</script>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<img src=x onerror=\"window.__ran = 'img'\">"), std::string::npos) << shown;
    EXPECT_EQ(text_of(".conversation-title"), "<b onclick=\"window.__ran = 'title'\">Заголовок</b>");
    EXPECT_EQ(text_of("#chat-title"), "<b onclick=\"window.__ran = 'title'\">Заголовок</b>");

    // The narrowest window we support shows everything without sideways scrolling.
    ASSERT_TRUE(m_session->set_window_size(800, 640).has_value());
    wait_until("return window.innerWidth === 800;", "the narrow window");
    EXPECT_EQ(script("return document.documentElement.scrollWidth;"), 800);
    EXPECT_EQ(script("const box = document.querySelector('#send').getBoundingClientRect();"
                     "return box.right <= window.innerWidth && box.bottom <= window.innerHeight;"),
              true);
    screenshots("narrow-window");

    // A link of a kind the back end will not open: the user reads why.
    click("#messages .message[data-role=assistant] a");
    wait_until("return [...document.querySelectorAll('.toast.error')].some("
               "t => t.textContent === 'Не удалось открыть ссылку: URL не разрешён.');",
               "the refusal of the link");
    EXPECT_EQ(m_session->url().value(), "app://localhost/index.html");
}

TEST_F(InterfaceWindow, AnUnreadableConversationsFileIsKeptUntilTheUserReplacesIt) {
    const std::string broken = R"({"conversations": [{"id": "a", "title": "Потерянная)";
    write_file(data_file("conversations.json"), broken);
    write_file(data_file("settings.json"), R"({"modelTier":"small"})");
    write_small_model(answers_in_capitals());
    launch();
    wait_until("return document.getElementById('store-problem')?.textContent.includes('текст файла не является JSON');",
               "the notice about the unreadable file");
    wait_for_page_status("ready");
    screenshots("unreadable-conversations");

    // Work goes on, and the file stays as it was.
    ask("Что делать, если продавец отказывается принять претензию?");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(read_file(data_file("conversations.json")), broken);

    // Only when the user says so does a new list replace it.
    click("#reset-store");
    click(".dialog [data-action=confirm]");
    auto stored = wait_for_record("conversations.json", [](const json& v) { return v.is_object(); });
    EXPECT_EQ(stored["version"], 1);
    ASSERT_EQ(stored["conversations"].size(), 1u);
    EXPECT_EQ(stored["conversations"][0]["messages"][1]["content"], "OK.");
    EXPECT_EQ(script("return !!document.getElementById('store-problem');"), false);
}

TEST_F(InterfaceWindow, TheUpdateNoticeLeadsToANewDownload) {
    TinyModelOptions old_model{.seed = 7};
    write_small_model(old_model);
    const std::string installed = read_file(data_file("models/model-s.gguf"));
    write_file(data_file("models/model-s.source"),
               R"({"tier":"small","file":"tiny-s.gguf","hash":")" + sha256_hex(installed) + R"("})");
    write_file(data_file("settings.json"), R"({"modelTier":"small"})");
    TempDir scratch;
    auto written = write_tiny_chat_model(scratch.path() / "newer.gguf", {.seed = 8});
    ASSERT_TRUE(written.has_value()) << written.error();
    const std::string newer = read_file(scratch.path() / "newer.gguf");
    ASSERT_NE(newer, installed);
    m_models.serve("model-manifest.json", json({{"small", "tiny-s.gguf"}, {"small-h", sha256_hex(newer)}}).dump());
    m_models.serve("tiny-s.gguf", newer);
    launch();
    wait_for_page_status("ready");

    wait_until("return !!document.getElementById('update-notice');", "the update notice");
    EXPECT_NE(text_of("#update-notice").find("Доступна новая версия модели"), std::string::npos);
    screenshots("update-notice");
    EXPECT_EQ(m_models.request_count("tiny-s.gguf"), 0u);

    script("window.__states = []; window.quillon.listen('model-status', (s) => window.__states.push(s.state)); return 1;");
    click("#update-model");
    auto states = wait_until("const s = window.__states;"
                             "return s.includes('downloading') && s[s.length - 1] === 'ready' ? s : null;",
                             "a download and then ready");
    EXPECT_EQ(m_models.request_count("tiny-s.gguf"), 1u);
    EXPECT_EQ(read_file(data_file("models/model-s.gguf")), newer);
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");
    EXPECT_EQ(script("return !!document.getElementById('update-notice');"), false);
    EXPECT_EQ(invoke("get_model_update")["ok"], nullptr);
}

// The window's own layout at its default size and at the narrowest we
// support: the window never scrolls as a whole (only the page inside it), so
// the status bar stays in sight whatever the wheel turns; a figure with its
// unit stays on one line; and the reference's contents fold away on a narrow
// window, leaving the open section the whole width.
TEST_F(InterfaceWindow, TheWindowKeepsItsPlacesAtEveryWidth) {
    write_small_model(answers_in_capitals());
    launch();
    // How far the window itself scrolls: what a wheel over the side list
    // would move when nothing under the pointer scrolls.
    const std::string window_scroll = "window.scrollTo(0, 500);"
                                      "const moved = window.scrollY; window.scrollTo(0, 0);"
                                      "return {moved, over: document.scrollingElement.scrollHeight - window.innerHeight};";
    // How many lines «16 ГБ» of the model size's note takes.
    const std::string one_line = R"JS(
      const note = document.querySelector('#tier-title + p');
      const walker = document.createTreeWalker(note, NodeFilter.SHOW_TEXT);
      const nodes = [];
      let text = '';
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        nodes.push([node, text.length]);
        text += node.data;
      }
      const at = text.search(/16[\s\u00a0]ГБ/);
      if (at < 0) return 'no «16 ГБ»: ' + text;
      const place = (offset) => {
        const [node, start] = nodes.filter(([, start]) => start <= offset).pop();
        return [node, offset - start];
      };
      const range = document.createRange();
      range.setStart(...place(at));
      range.setEnd(...place(at + 4));
      return new Set([...range.getClientRects()].filter(r => r.width > 0).map(r => Math.round(r.top))).size;
    )JS";
    const std::string reference_layout = R"JS(
      const side = document.querySelector('#reference-view .reference-side');
      const toggle = document.getElementById('reference-side-toggle');
      const reader = document.getElementById('reference-reader');
      return {side: side.getBoundingClientRect().width, reader: reader.getBoundingClientRect().width,
              toggle: toggle && toggle.getBoundingClientRect().width > 0 ? toggle.getAttribute('aria-expanded') : 'hidden'};
    )JS";
    // Opens the first section of the first document from the contents.
    const auto open_a_section = [&] {
        click("#open-reference");
        wait_until("return !!document.querySelector('#reference-toc .reference-document-toggle');", "the contents");
        if (script("return document.querySelector('#reference-toc .reference-document-toggle')"
                   ".getAttribute('aria-expanded');") != "true")
            click("#reference-toc .reference-document-toggle");
        click("#reference-toc .reference-document .reference-section");
        wait_until("return !!document.querySelector('#reference-reader[data-passage] .reference-text');", "the open section");
    };

    click("#open-settings");
    wait_until("return document.getElementById('tier-state')?.dataset.known === 'true';", "the model size facts");
    EXPECT_EQ(script(window_scroll), json::parse(R"({"moved":0,"over":0})")) << "at the default size";
    EXPECT_EQ(script(one_line), 1);
    open_a_section();
    auto wide = script(reference_layout);
    EXPECT_EQ(wide["toggle"], "hidden") << wide;
    EXPECT_GT(wide["side"].get<double>(), 200) << wide;

    ASSERT_TRUE(m_session->set_window_size(800, 640).has_value());
    wait_until("return window.innerWidth === 800;", "the narrow window");
    click("#open-settings");
    wait_until("return document.getElementById('tier-state')?.dataset.known === 'true';", "the model size facts");
    EXPECT_EQ(script(window_scroll), json::parse(R"({"moved":0,"over":0})")) << "at 800 px";
    EXPECT_EQ(script(one_line), 1) << "«16 ГБ» at 800 px";

    // Back in the reference, the section left open has the width.
    click("#open-reference");
    wait_until("return !!document.querySelector('#reference-reader[data-passage] .reference-text');", "the open section");
    auto folded = script(reference_layout);
    EXPECT_EQ(folded["toggle"], "false") << folded;
    EXPECT_EQ(folded["side"], 0) << folded;
    EXPECT_GT(folded["reader"].get<double>(), 480) << "the section has the width: " << folded;
    screenshots("narrow-reference");
    ASSERT_EQ(folded["toggle"], "false") << "no «Оглавление» to unfold the contents with";
    click("#reference-side-toggle");
    auto shown = script(reference_layout);
    EXPECT_EQ(shown["toggle"], "true") << shown;
    EXPECT_GT(shown["side"].get<double>(), 200) << shown;
    // Another section chosen in the contents folds them again.
    script("document.querySelectorAll('#reference-toc .reference-document .reference-section')[1].click(); return 1;");
    wait_until("return document.getElementById('reference-side-toggle').getAttribute('aria-expanded') === 'false';",
               "the contents folded");
    EXPECT_EQ(script(reference_layout)["side"], 0);
    EXPECT_EQ(script(window_scroll), json::parse(R"({"moved":0,"over":0})")) << "the reference at 800 px";
}

}  // namespace
}  // namespace quillon::testing
