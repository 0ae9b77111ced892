/*
 * Runs the application's start-up in a headless shell and checks what the model load that follows
 * does. A test first lays out the data directory and the files the model server offers, then calls
 * run_setup, waits for the load to end, and compares the announced states with an exact list or
 * reads the status through a command. The server address goes into the environment in SetUp, ahead
 * of run_setup, which is where it is picked up. The last test stands apart and checks that the
 * backend refuses a second initialisation.
 */
#include "app/setup.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/model_server.h"
#include "llama_runtime/backend.h"
#include "support/model_app.h"

namespace quillon::app {
namespace {

// Set-up as the application runs it, over its own directories, with the
// model server address taken from the environment as a self-hosting user
// would set it.
class SetupTest : public testing::ModelAppTest {
protected:
    void SetUp() override {
        testing::ensure_llama_backend();
        // The loaded model outlives a single shell, so it is dropped here; otherwise a model left
        // by an earlier test could be met by this one.
        ASSERT_TRUE(llama_runtime::unload_chat_model().has_value());
        ::setenv(app::kModelServerEnvironmentVariable, m_server.base_url().c_str(), 1);
        m_shell = std::make_unique<runtime::HeadlessShell>(
            testing::model_test_config(), runtime::HeadlessPlaces{data_dir(), resource_dir(), executable_dir()},
            dispatch_command);
    }
    // The base class winds down first, while the address is still set; the variable is then
    // removed because the environment is shared by all later tests in the process.
    void TearDown() override {
        testing::ModelAppTest::TearDown();
        ::unsetenv(app::kModelServerEnvironmentVariable);
    }
};

TEST_F(SetupTest, AFirstStartDownloadsFromTheConfiguredServerWithoutAnnouncingTheInitialStatus) {
    m_server.serve("main-s.gguf", tiny_model_bytes());
    testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
    ASSERT_TRUE(m_shell->run_setup(prepare_application).has_value());
    ASSERT_TRUE(wait_for_outcomes(1));
    // Compared as a whole list, so one extra state announced at the start would fail the test.
    EXPECT_EQ(status_states(), (std::vector<std::string>{"downloading", "downloading", "loading", "ready"}));
    EXPECT_EQ(app::model_server_address(app()), m_server.base_url());

    // The state registered by the first run is still there, so a second run on the same shell is
    // refused with an error.
    auto again = m_shell->run_setup(prepare_application);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "application state is already registered");
}

TEST_F(SetupTest, TheOlderLayoutIsMovedBeforeTheLoadLooksForAFile) {
    testing::write_file(data("models/main.gguf"), tiny_model_bytes());
    // The record beside the old file names its tier, medium, and the file ends up under that
    // tier's name, model-m.gguf.
    testing::write_file(data("models/main.source"), R"({"tier":"medium","file":"old.gguf","hash":""})");
    testing::write_file(data("settings.json"), R"({"modelTier":"medium"})");
    ASSERT_TRUE(m_shell->run_setup(prepare_application).has_value());
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states(), (std::vector<std::string>{"loading", "ready"}));
    EXPECT_TRUE(std::filesystem::exists(data("models/model-m.gguf")));
    EXPECT_TRUE(std::filesystem::exists(data("models/model-m.source")));
    EXPECT_FALSE(std::filesystem::exists(data("models/main.gguf")));
    // The load used the moved file: nothing was requested from the server, and no "downloading"
    // appears among the states.
    EXPECT_EQ(m_server.request_count("main-m.gguf"), 0u);
}

TEST_F(SetupTest, AModelThatCannotBeHadLeavesTheApplicationRunning) {
    // Nothing is served in this test, so the load must fail, yet set-up itself still reports
    // success.
    ASSERT_TRUE(m_shell->run_setup(prepare_application).has_value());
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states().back(), "failed");
    auto status = nlohmann::json::parse(invoke("get_model_status").payload);
    EXPECT_EQ(status["state"], "failed");
    EXPECT_TRUE(status["error"].get<std::string>().starts_with("GET " + m_server.base_url())) << status;
    // The user may try again.
    EXPECT_EQ(invoke("retry_model_load").payload, "null");
    // The count includes the first failure, so 2 means that the retried load has ended as well.
    ASSERT_TRUE(wait_for_outcomes(2));
}

TEST(Backend, IsInitialisedOnlyOnce) {
    testing::ensure_llama_backend();
    EXPECT_TRUE(llama_runtime::backend_ready());
    auto again = llama_runtime::init_backend();
    ASSERT_FALSE(again.has_value());
    EXPECT_FALSE(again.error().empty());
    EXPECT_TRUE(llama_runtime::backend_ready()) << "a refused second start-up leaves the backend as it was";
}

}  // namespace
}  // namespace quillon::app
