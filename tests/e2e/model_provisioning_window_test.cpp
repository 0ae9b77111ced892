// End to end: the real program on a machine without a model, fetching one
// from a model server on loopback while its window shows what happens.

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
using Mode = ServeBehaviour::Mode;

class ProvisioningWindow : public DrivenWindow {
protected:
    ProvisioningWindow() : DrivenWindow(QUILLON_APP_BINARY, Launch::ByTest) {}

    void SetUp() override {
        // A model a little over two progress steps (8 MiB each), so the
        // window has progress to show before the end.
        auto written = write_tiny_chat_model(m_scratch / "model.gguf",
                                             {.seed = 3, .n_embd = 256, .n_layer = 4, .n_head = 4, .n_ff = 1024});
        ASSERT_TRUE(written.has_value()) << written.error();
        m_model = read_file(m_scratch / "model.gguf");
        ASSERT_GT(m_model.size(), 16u * 1024 * 1024);
        write_file(m_data / "ru.quillon.almanar/settings.json", R"({"modelTier":"small"})");
    }

    fs::path models_dir() const { return m_data / "ru.quillon.almanar/models"; }

    void serve_manifest(const std::string& hash) {
        m_models.serve("model-manifest.json", nlohmann::json({{"small", "tiny-s.gguf"}, {"small-h", hash}}).dump());
    }

    TempDir m_scratch;
    std::string m_model;
};

TEST_F(ProvisioningWindow, DownloadsWithLiveProgressReportsBrokenServersAndEndsReady) {
    const std::string hash = sha256_hex(m_model);
    const std::uint64_t cut = 9'000'000;
    serve_manifest(hash);
    m_models.serve("tiny-s.gguf", m_model, {Mode::Stall, cut});
    launch();

    // The first progress value arrives after 8 MiB, while the server holds
    // back the rest.
    const std::string total = std::to_string(m_model.size());
    auto deadline = std::chrono::steady_clock::now() + 30s;
    nlohmann::json status;
    while (std::chrono::steady_clock::now() < deadline) {
        status = invoke("get_model_status")["ok"];
        if (status.value("downloaded", 0) > 0) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(status["state"], "downloading") << status;
    EXPECT_GE(status["downloaded"].get<std::uint64_t>(), 8u * 1024 * 1024);
    EXPECT_EQ(status["total"], m_model.size());
    const std::string shown = wait_for_page_status("downloading");
    EXPECT_TRUE(shown.starts_with("Скачиваем модель: ")) << shown;
    EXPECT_NE(shown.find(" %)"), std::string::npos) << shown;
    EXPECT_EQ(m_session->execute("return document.getElementById('model-progress').value;").value(),
              status["percent"]);
    // Nothing can be sent yet, and the page says why; speed and time left are
    // the page's own estimate, so only their presence is certain.
    type("#question", "Можно ли вернуть билет на поезд?");
    EXPECT_EQ(m_session->execute("return document.getElementById('send').disabled;").value(), true);
    EXPECT_EQ(m_session->execute("return document.getElementById('send-blocked').textContent;").value(),
              "Вопрос можно будет отправить, когда модель скачается и загрузится.");
    EXPECT_NE(m_session->execute("return document.getElementById('model-estimate').textContent;").value(), "");
    screenshots("download");

    // The connection drops: the user reads how much arrived.
    m_models.release_stalls();
    EXPECT_EQ(wait_for_page_status("failed"), "Не удалось подготовить модель: загрузка оборвалась: получено " +
                                                  std::to_string(cut) + " из " + total + " байт (VPN/прокси?).");
    screenshots("download-failed");
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
    // Nothing resumes a download, so its bytes are not left to fill the disk.
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf.part"));

    // A server whose file does not match its manifest.
    const std::string wrong = sha256_hex("another model");
    serve_manifest(wrong);
    m_models.serve("tiny-s.gguf", m_model);
    EXPECT_EQ(invoke("retry_model_load")["ok"], nullptr);
    EXPECT_EQ(wait_for_page_status("failed"), "Не удалось подготовить модель: контрольная сумма не сошлась (ожидался " +
                                                  wrong + ", получен " + hash + ") — файл повреждён.");
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));

    // A good server, and the page's Retry button: verified, installed, loaded.
    serve_manifest(hash);
    click("#retry-model");
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");
    EXPECT_EQ(m_session->execute("return document.getElementById('send-blocked');").value(), nullptr);
    EXPECT_EQ(m_session->execute("return document.getElementById('model-progress');").value(), nullptr);
    EXPECT_EQ(m_session->execute("return document.getElementById('send').disabled;").value(), false);
    EXPECT_EQ(invoke("get_model_status")["ok"], nlohmann::json({{"state", "ready"}}));
    EXPECT_EQ(read_file(models_dir() / "model-s.gguf"), m_model);
    EXPECT_EQ(read_file(models_dir() / "model-s.source"),
              R"({"tier":"small","file":"tiny-s.gguf","hash":")" + hash + R"("})");
    EXPECT_EQ(invoke("get_model_tier_state")["ok"]["smallDownloaded"], true);
}

TEST_F(ProvisioningWindow, ANewerModelOnTheServerIsAnnouncedOncePerRun) {
    write_file(models_dir() / "model-s.gguf", m_model);
    write_file(models_dir() / "model-s.source",
               R"({"tier":"small","file":"tiny-s.gguf","hash":")" + sha256_hex(m_model) + R"("})");
    // An embedding model in place, so the only reader of the manifest is the
    // update check (the embedding task reads it only to download).
    write_file(models_dir() / "embed.gguf", m_model);
    const std::string newer = sha256_hex("the next release");
    serve_manifest(newer);
    launch();
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");

    auto deadline = std::chrono::steady_clock::now() + 30s;
    nlohmann::json update;
    while (std::chrono::steady_clock::now() < deadline) {
        update = invoke("get_model_update")["ok"];
        if (!update.is_null()) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(update, newer);
    EXPECT_EQ(m_models.request_count("model-manifest.json"), 1u);

    // A reload loads the model again but does not check again.
    EXPECT_EQ(invoke("reload_model")["ok"], nullptr);
    EXPECT_EQ(wait_for_page_status("ready"), "Модель готова к работе.");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(m_models.request_count("model-manifest.json"), 1u);
    EXPECT_EQ(m_models.request_count("tiny-s.gguf"), 0u);

    // Accepting the update clears the way for the new file.
    EXPECT_EQ(invoke("update_model")["ok"], nullptr);
    EXPECT_EQ(invoke("get_model_update")["ok"], nullptr);
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.gguf"));
    EXPECT_FALSE(fs::exists(models_dir() / "model-s.source"));
}

}  // namespace
}  // namespace quillon::testing
