// End to end: a model file of the person's own, chosen in the open dialog
// (answered by the test through the automation variable): from the notice of
// a first start that cannot reach the model server, and from the settings.

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/driven_window.h"
#include "support/sha256_hex.h"
#include "support/tiny_model.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OwnModelWindow : public DrivenWindow {
protected:
    OwnModelWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override { write_file(data_file("settings.json"), R"({"modelTier":"small"})"); }

    void TearDown() override {
        DrivenWindow::TearDown();
        unsetenv("QUILLON_AUTOMATION_OPEN_FILE");
    }

    // A model that answers "ok." to anything.
    std::string write_own_model(const fs::path& path) {
        fs::create_directories(path.parent_path());
        auto written = write_tiny_chat_model(path, answers_ok());
        EXPECT_TRUE(written.has_value()) << written.error();
        return read_file(path);
    }

    // The program's open dialog answers with this file.
    void dialog_chooses(const fs::path& path) { setenv("QUILLON_AUTOMATION_OPEN_FILE", path.c_str(), 1); }

    std::string text_of(const std::string& selector) {
        auto text = m_session->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                                       nlohmann::json::array({selector}));
        return text && text->is_string() ? text->get<std::string>() : std::string();
    }

    TempDir m_scratch;
};

TEST_F(OwnModelWindow, AFirstStartWithoutTheServerOffersAModelFileAndExplainsTheNetwork) {
    // A loopback port where nothing listens: the connection is refused.
    {
        LoopbackModelServer gone;
        m_model_server_url = gone.base_url();
    }
    const auto chosen = m_scratch.path() / "qwen-own.gguf";
    const std::string model = write_own_model(chosen);
    dialog_chooses(chosen);
    launch();

    const std::string failed = wait_for_page_status("failed");
    // curl's English is said in Russian; its exact text is under «Подробности».
    EXPECT_EQ(failed, "Не удалось подготовить модель: нет связи с сервером моделей; проверьте интернет, VPN или прокси.");
    EXPECT_TRUE(text_of("#model-status-details pre").starts_with("GET " + *m_model_server_url))
        << text_of("#model-status-details pre");
    EXPECT_EQ(text_of("#retry-model"), "Повторить");
    EXPECT_EQ(text_of("#choose-model-file"), "Выбрать файл модели…");
    screenshots("own-model-first-start");

    click("#choose-model-file");
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");
    EXPECT_EQ(read_file(data_file("models/model-s.gguf")), model);
    EXPECT_EQ(read_file(data_file("models/model-s.source")),
              R"({"tier":"small","file":"qwen-own.gguf","hash":")" + sha256_hex(model) + R"(","origin":"own"})");
    EXPECT_EQ(m_session->execute("return document.getElementById('choose-model-file');").value(), nullptr);
    EXPECT_EQ(m_session->execute("return document.getElementById('model-status-details');").value(), nullptr);
}

TEST_F(OwnModelWindow, SettingsRefuseABadFileThenInstallAGoodOneAndNameIt) {
    // The server's small model is installed; the medium size has none.
    write_own_model(data_file("models/model-s.gguf"));
    write_file(data_file("models/model-s.source"), R"({"tier":"small","file":"main-s.gguf","hash":"aa"})");
    const auto chosen = m_scratch.path() / "Моя модель.gguf";
    write_file(chosen, "не модель");
    dialog_chooses(chosen);
    launch();
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");

    click("#open-settings");
    EXPECT_EQ(wait_until("const e = document.getElementById('tier-files');"
                         "return e && e.textContent !== '…' ? e.textContent : null;",
                         "the files of each size"),
              "малая — скачана, средняя — не скачана");
    EXPECT_EQ(text_of("#import-small"), "Своя модель… (малая)");

    click("#import-small");
    EXPECT_EQ(wait_until("const e = document.getElementById('import-result'); return e ? e.textContent : null;",
                         "the refusal"),
              "Не удалось установить модель: «Моя модель.gguf» — не файл GGUF: в его начале нет подписи GGUF.");
    EXPECT_EQ(read_file(data_file("models/model-s.source")), R"({"tier":"small","file":"main-s.gguf","hash":"aa"})");

    const std::string model = write_own_model(chosen);
    click("#import-medium");
    // A clone where the file system makes one, else a copy, which the page
    // names.
    const nlohmann::json installed = wait_until("const e = document.querySelector('#import-result .success-text');"
                                                "return e ? e.textContent : null;",
                                                "the installed file");
    EXPECT_TRUE(installed == "Файл «Моя модель.gguf» установлен как средняя модель." ||
                installed == "Файл «Моя модель.gguf» установлен как средняя модель (скопирован в папку программы).")
        << installed;
    EXPECT_EQ(wait_until("const e = document.getElementById('tier-files');"
                         "return e && e.textContent.includes('своя') ? e.textContent : null;",
                         "the own file's name"),
              "малая — скачана, средняя — своя: Моя модель.gguf");
    EXPECT_EQ(read_file(data_file("models/model-m.gguf")), model);
    EXPECT_EQ(invoke("get_model_status")["ok"], nlohmann::json({{"state", "ready"}})) << "the small model stayed";
    screenshots("own-model-settings");
}

}  // namespace
}  // namespace quillon::testing
