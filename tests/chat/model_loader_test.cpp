/*
 * Drives the model loader end to end against a test HTTP server and compares what it reports with
 * what it leaves behind. A test puts files on disk or on the server, starts a load, waits for
 * outcomes and then reads the status events in order. The loaded model sits in a slot shared by
 * the whole process, reached only under its lock, so tests look into it through that lock.
 * Background loads answer through events, while ensure_model_loaded and reload_model return their
 * result to the caller. The outcome counts add up within a test: a second wait asks for 2, not 1.
 */
#include "chat/model_loader.h"

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "llama_runtime/model_slot.h"
#include "support/model_app.h"

namespace quillon::chat {
namespace {

using States = std::vector<std::string>;

class ModelLoaderTest : public testing::ModelAppTest {
protected:
    void SetUp() override {
        testing::ModelAppTest::SetUp();
        testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
    }

    // The outer check covers a lock that refuses access, the inner one an empty slot. Both give
    // false, so a false result alone does not tell which of the two happened.
    bool slot_holds_model() {
        auto held = llama_runtime::chat_model_slot().with_locked([](llama_model_ptr& model) { return model != nullptr; });
        return held && *held;
    }
};

TEST_F(ModelLoaderTest, AMissingModelIsDownloadedVerifiedLoadedAndReady) {
    const std::string model = tiny_model_bytes();
    // The manifest maps the tier to a file name and the tier with "-h" to the file's hash. The
    // hash is computed from the same bytes that are served, so verification passes.
    serve_manifest({{"small", "tiny-s.gguf"}, {"small-h", testing::sha256_hex(model)}});
    m_server.serve("tiny-s.gguf", model);

    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    auto statuses = status_events();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0].dump(), R"({"state":"downloading","downloaded":0,"total":0,"percent":0})");
    EXPECT_EQ(statuses[1].dump(), R"({"state":"downloading","downloaded":)" + std::to_string(model.size()) +
                                      R"(,"total":)" + std::to_string(model.size()) + R"(,"percent":100})");
    EXPECT_EQ(statuses[2].dump(), R"({"state":"loading"})");
    EXPECT_EQ(statuses[3].dump(), R"({"state":"ready"})");
    EXPECT_EQ(invoke("get_model_status").payload, R"({"state":"ready"})");
    EXPECT_TRUE(slot_holds_model());
    // The file is stored under the tier's local name, model-s.gguf, and not under the server's
    // name, tiny-s.gguf. The .source file beside it records which served file and hash it came
    // from.
    EXPECT_EQ(testing::read_file(data("models/model-s.gguf")), model);
    EXPECT_EQ(testing::read_file(data("models/model-s.source")),
              R"({"tier":"small","file":"tiny-s.gguf","hash":")" + testing::sha256_hex(model) + R"("})");
}

TEST_F(ModelLoaderTest, AFileOnDiskIsLoadedWithoutDownloading) {
    // The model goes into the resource directory here, not the data directory the other tests use,
    // so this also shows that the loader looks there before it downloads.
    testing::write_file(resource_dir() / "models/model-s.gguf", tiny_model_bytes());
    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states(), (States{"loading", "ready"}));
    // With no manifest served, main-s.gguf is the name the loader would request, as the failed
    // download below shows; a count of zero on that name therefore proves there was no download.
    EXPECT_EQ(m_server.request_count("main-s.gguf"), 0u);
}

TEST_F(ModelLoaderTest, AFileLlamaCppCannotLoadFailsWithTheLoadMessage) {
    const auto path = data("models/model-s.gguf");
    // The file exists, so the loader goes straight to "loading". When that fails it reports the
    // error with the path and does not fall back to a download.
    testing::write_file(path, "GGUF but not really a model");
    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states(), (States{"loading", "failed"}));
    EXPECT_EQ(status_events().back()["error"], "load_from_file(" + path.string() + "): null result from llama cpp");
    EXPECT_FALSE(slot_holds_model());
}

TEST_F(ModelLoaderTest, AFailedDownloadLeavesTheSlotEmptyAndTheNextLoadTriesAgain) {
    start_model_load(chat_services());
    ASSERT_TRUE(wait_for_outcomes(1));
    EXPECT_EQ(status_states(), (States{"downloading", "failed"}));
    EXPECT_EQ(status_events().back()["error"],
              "GET " + m_server.base_url() + "main-s.gguf: The requested URL returned error: 404");

    m_server.serve("main-s.gguf", tiny_model_bytes());
    // This call runs the load on the test's own thread and returns the result, so there is no
    // outcome to wait for before the checks.
    auto loaded = ensure_model_loaded(chat_services());
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The count includes the first request, the one answered with 404: one failed plus one served
    // makes 2.
    EXPECT_EQ(m_server.request_count("main-s.gguf"), 2u);
    // A load for a generation reports neither "ready" nor "failed".
    EXPECT_EQ(status_states(), (States{"downloading", "failed", "downloading", "downloading", "loading"}));
}

TEST_F(ModelLoaderTest, RetryFindsALoadedModelWithoutReadingTheFile) {
    const auto path = data("models/model-s.gguf");
    testing::write_file(path, tiny_model_bytes());
    ASSERT_TRUE(ensure_model_loaded(chat_services()).has_value());
    // With the file gone and nothing served, "ready" can only come from the model already in the
    // slot.
    std::filesystem::remove(path);

    EXPECT_EQ(invoke("retry_model_load").payload, "null");
    EXPECT_EQ(invoke("retry_model_load").payload, "null");
    ASSERT_TRUE(wait_for_outcomes(2));
    // The second command may come before or after the first task's answer.
    auto states = status_states();
    // Sorting removes the dependence on timing. One "loading" comes from ensure_model_loaded and
    // one from each retry, and each retry adds a "ready".
    std::sort(states.begin(), states.end());
    EXPECT_EQ(states, (States{"loading", "loading", "loading", "ready", "ready"}));
}

TEST_F(ModelLoaderTest, ReloadFreesTheModelAndLoadsTheTierAfresh) {
    testing::write_file(data("models/model-s.gguf"), tiny_model_bytes(1));
    testing::write_file(data("models/model-m.gguf"), tiny_model_bytes(2));
    ASSERT_TRUE(ensure_model_loaded(chat_services()).has_value());

    // The new tier takes effect through the reload.
    testing::write_file(data("settings.json"), R"({"modelTier":"medium"})");
    // Removing the small model keeps a reload that still used the old tier from finding its file,
    // so "ready" means the medium one was loaded.
    std::filesystem::remove(data("models/model-s.gguf"));
    EXPECT_EQ(invoke("reload_model").payload, "null");
    ASSERT_TRUE(wait_for_outcomes(1));
    // The first "loading" belongs to ensure_model_loaded above; the reload itself adds the other
    // two and "ready".
    EXPECT_EQ(status_states(), (States{"loading", "loading", "loading", "ready"}));
    EXPECT_TRUE(app().state<app_state::AppState>().cancel_requested());
    EXPECT_TRUE(slot_holds_model());

    // Without a file the reload ends in "failed" and an empty slot.
    std::filesystem::remove(data("models/model-m.gguf"));
    EXPECT_EQ(invoke("reload_model").payload, "null");
    ASSERT_TRUE(wait_for_outcomes(2));
    EXPECT_EQ(status_states().back(), "failed");
    EXPECT_FALSE(slot_holds_model());
}

// reload_model and update_model wait for the model lock, which a download
// can hold for minutes; the window's thread must not wait with them.
TEST_F(ModelLoaderTest, CommandsThatWaitForTheModelLockDoNotHoldUpTheDispatcher) {
    for (const std::string command : {"reload_model", "update_model"}) {
        SCOPED_TRACE(command);
        std::promise<void> holding;
        std::promise<void> release;
        std::thread holder([&] {
            (void)llama_runtime::chat_model_slot().with_locked([&](llama_model_ptr&) {
                holding.set_value();
                release.get_future().wait();
            });
        });
        // Dispatching before the holder has the lock would let the command take it first and
        // answer at once, so the test waits for the signal sent from inside the lock.
        holding.get_future().wait();

        std::promise<runtime::CommandAnswer> answered;
        runtime::CommandRequest request{command, nlohmann::json::object(),
                                      runtime::Responder([&](runtime::CommandAnswer a) { answered.set_value(a); })};
        auto answer = answered.get_future();
        // The dispatch runs on the thread that releases the lock further down. A command that
        // waited for the lock inside the dispatch would hang here.
        ASSERT_TRUE(app::dispatch_command(request, app()));
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "answered while the lock was still held";

        release.set_value();
        holder.join();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answer.get().payload, "null");
        // Work started by the first command must be over before the next round takes the lock
        // again.
        ASSERT_TRUE(m_shell->wait_until_idle(std::chrono::seconds(30)));
    }
}

TEST_F(ModelLoaderTest, APoisonedSlotRefusesEveryLaterUse) {
    // An exception leaving the callback poisons the lock for the rest of the process. The
    // "threadsafe" style runs the test binary anew for the child instead of only forking, which
    // matters when other threads may be running. The child exits with 0 only if both the load and
    // the reload return the poisoned-lock error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The slot belongs to the process, so the poisoning happens in a child.
    EXPECT_EXIT(
        {
            try {
                (void)llama_runtime::chat_model_slot().with_locked([](llama_model_ptr&) { throw std::runtime_error("boom"); });
            } catch (const std::runtime_error&) {
            }
            auto loaded = ensure_model_loaded(chat_services());
            auto reloaded = reload_model(chat_services());
            const bool refused = !loaded && loaded.error() == llama_runtime::kPoisonedLock && !reloaded &&
                                 reloaded.error() == llama_runtime::kPoisonedLock;
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon::chat
