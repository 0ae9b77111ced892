#pragma once

// A headless application for model provisioning tests: its own data,
// resource and executable directories, the real dispatcher, and a model
// server on loopback. The model load task is not started unless a test asks.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "app/model_server.h"
#include "app/services.h"
#include "app_state/app_state.h"
#include "llama_runtime/model_slot.h"
#include "support/sha256_hex.h"
#include "support/files.h"
#include "support/headless_shell.h"
#include "support/llama_backend.h"
#include "support/model_server.h"
#include "support/temp_dir.h"
#include "support/tiny_model.h"

namespace quillon::testing {

inline runtime::ShellConfig model_test_config() {
    runtime::ShellConfig config;
    config.product_name = "Quillon Almanar";
    config.version = "0.0.4";
    config.identifier = "ru.quillon.almanar.test";
    return config;
}

class ModelAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_llama_backend();
        // The chat model slot belongs to the process; each test starts empty.
        ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
        m_shell = std::make_unique<runtime::HeadlessShell>(
            model_test_config(), runtime::HeadlessPlaces{data_dir(), resource_dir(), executable_dir()},
            app::dispatch_command);
        app().manage(std::make_shared<app_state::AppState>());
        app::register_model_server(app(), m_server.base_url());
    }

    void TearDown() override {
        // A test that failed half-way may leave an answer running; it ends at
        // its next token instead of holding the model until its budget.
        app().state<app_state::AppState>().request_cancel();
        EXPECT_TRUE(m_shell->wait_until_idle(std::chrono::seconds(60))) << "background work still running";
        m_server.release_stalls();
        (void)llama_runtime::unload_chat_model();
    }

    const runtime::AppHandle& app() const { return m_shell->app(); }
    // The application as the layers below the commands see it.
    models::ModelPlaces places() const { return app::model_places(app()); }
    models::ModelServices services() const { return app::model_services(app()); }
    chat::ChatServices chat_services() const { return app::chat_services(app()); }
    std::filesystem::path data_dir() const { return m_root.path() / "data"; }
    std::filesystem::path resource_dir() const { return m_root.path() / "resources"; }
    std::filesystem::path executable_dir() const { return m_root.path() / "bin"; }
    std::filesystem::path data(const std::string& relative) const { return data_dir() / relative; }

    runtime::CommandAnswer invoke(const std::string& command) { return m_shell->invoke(command); }

    // The bytes of a freshly generated tiny chat model.
    std::string tiny_model_bytes(std::uint32_t seed = 1) {
        auto path = m_root.path() / ("tiny-" + std::to_string(seed) + ".gguf");
        auto written = write_tiny_chat_model(path, {.seed = seed});
        EXPECT_TRUE(written.has_value()) << written.error();
        return read_file(path);
    }

    // Serves a manifest built from entries (absent keys are left out).
    void serve_manifest(const nlohmann::ordered_json& entries) { m_server.serve("model-manifest.json", entries.dump()); }

    // The payloads of the "model-status" events so far, in order.
    std::vector<nlohmann::ordered_json> status_events() const {
        std::vector<nlohmann::ordered_json> statuses;
        for (const auto& event : m_shell->events()) {
            if (event.name == "model-status") statuses.push_back(nlohmann::ordered_json::parse(event.payload_json));
        }
        return statuses;
    }
    std::vector<std::string> status_states() const {
        std::vector<std::string> states;
        for (const auto& status : status_events()) states.push_back(status["state"]);
        return states;
    }
    std::vector<runtime::RecordedEvent> events_named(const std::string& name) const {
        std::vector<runtime::RecordedEvent> found;
        for (const auto& event : m_shell->events()) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }

    // Waits until a status event in one of the final states has arrived
    // count times in total.
    bool wait_for_outcomes(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t outcomes = 0;
            for (const auto& state : status_states()) outcomes += state == "ready" || state == "failed";
            if (outcomes >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir m_root;
    LoopbackModelServer m_server;
    std::unique_ptr<runtime::HeadlessShell> m_shell;
};

}  // namespace quillon::testing
