/*
 * Provides the base fixture for command tests. A test passes a command name and JSON arguments to
 * invoke, the shell hands them to dispatch_command, and the answer is checked for its kind and its
 * exact payload text. SetUp has to create the shell before it can register the state and the model
 * server address on the shell's application.
 */
#pragma once

// A headless application with the real dispatcher over a temporary data
// directory, set up as the application is except that no model load starts,
// so that every command meets a known state.

#include <memory>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/model_server.h"
#include "app_state/app_state.h"
#include "llama_runtime/model_slot.h"
#include "support/headless_shell.h"
#include "support/llama_backend.h"
#include "support/model_app.h"
#include "support/model_server.h"
#include "support/temp_dir.h"

namespace quillon::app::testing {

inline runtime::ShellConfig test_config() { return quillon::testing::model_test_config(); }

class HeadlessApp : public ::testing::Test {
protected:
    void SetUp() override {
        quillon::testing::ensure_llama_backend();
        m_shell = std::make_unique<runtime::HeadlessShell>(test_config(), runtime::HeadlessPlaces{m_dir.path()},
                                                       dispatch_command);
        ASSERT_TRUE(m_shell->app().manage(std::make_shared<app_state::AppState>()));
        app::register_model_server(m_shell->app(), m_server.base_url());
    }

    // Waits for running work before the model is unloaded, since a command still under way could
    // be using it. A timeout is reported, but the unloading is done all the same.
    void TearDown() override {
        EXPECT_TRUE(m_shell->wait_until_idle(std::chrono::seconds(60)));
        (void)llama_runtime::unload_chat_model();
    }

    // Without arguments a command receives an empty object, not null.
    runtime::CommandAnswer invoke(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return m_shell->invoke(command, std::move(args));
    }

    static void expect_success(const runtime::CommandAnswer& answer, const std::string& json_text,
                               const std::string& what) {
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << what << ": " << answer.payload;
        EXPECT_EQ(answer.payload, json_text) << what;
    }
    static void expect_error(const runtime::CommandAnswer& answer, const std::string& message, const std::string& what) {
        EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Error) << what << ": " << answer.payload;
        EXPECT_EQ(answer.payload, message) << what;
    }

    // Members are destroyed in reverse order, so the shell goes first, while its directory and the
    // server still exist.
    quillon::testing::TempDir m_dir;
    quillon::testing::LoopbackModelServer m_server;
    std::unique_ptr<runtime::HeadlessShell> m_shell;
};

}  // namespace quillon::app::testing
