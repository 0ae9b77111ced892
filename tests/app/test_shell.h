#pragma once

// A headless application with the real dispatcher and set-up, over a
// temporary data directory.

#include <memory>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/setup.h"
#include "shell/headless_shell.h"
#include "support/temp_dir.h"

namespace quillon::app::testing {

inline shell::ShellConfig test_config() {
    shell::ShellConfig config;
    config.product_name = "Quillon Almanar";
    config.version = "0.0.4";
    config.identifier = "ru.quillon.almanar.test";
    return config;
}

class HeadlessApp : public ::testing::Test {
protected:
    void SetUp() override {
        m_shell = std::make_unique<shell::HeadlessShell>(test_config(), m_dir.path(), dispatch_command);
        auto ready = m_shell->run_setup(setup_application);
        ASSERT_TRUE(ready.has_value()) << ready.error();
    }

    shell::CommandAnswer invoke(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return m_shell->invoke(command, std::move(args));
    }

    static void expect_success(const shell::CommandAnswer& answer, const std::string& json_text,
                               const std::string& what) {
        EXPECT_EQ(answer.kind, shell::CommandAnswer::Kind::Success) << what << ": " << answer.payload;
        EXPECT_EQ(answer.payload, json_text) << what;
    }
    static void expect_error(const shell::CommandAnswer& answer, const std::string& message, const std::string& what) {
        EXPECT_EQ(answer.kind, shell::CommandAnswer::Kind::Error) << what << ": " << answer.payload;
        EXPECT_EQ(answer.payload, message) << what;
    }

    quillon::testing::TempDir m_dir;
    std::unique_ptr<shell::HeadlessShell> m_shell;
};

}  // namespace quillon::app::testing
