#include "models/model_update.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "llama_runtime/model_slot.h"
#include "models/local_model.h"
#include "support/model_app.h"

namespace quillon::models {
namespace {

class ModelUpdateTest : public testing::ModelAppTest {
protected:
    void SetUp() override {
        testing::ModelAppTest::SetUp();
        // The checks below run for the small tier.
        testing::write_file(data("settings.json"), R"({"modelTier":"small"})");
    }

    std::vector<std::string> announcements() const {
        std::vector<std::string> values;
        for (const auto& event : events_named("model-update-available"))
            values.push_back(nlohmann::json::parse(event.payload_json));
        return values;
    }
};

TEST_F(ModelUpdateTest, ComparesTheInstalledModelWithTheManifest) {
    const std::string model = "installed model bytes";
    const std::string model_hash = testing::sha256_hex(model);
    std::string upper = model_hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string newer = testing::sha256_hex("newer");
    struct Case {
        const char* name;
        std::optional<nlohmann::ordered_json> manifest;
        std::optional<std::string> record;
        std::string file_place;  // "data", "exe" or "" for none
        std::vector<std::string> announced;
        std::optional<std::string> record_after;  // none: absent
    };
    const std::string recorded = R"({"tier":"small","file":"main-s.gguf","hash":")" + model_hash + R"("})";
    const std::vector<Case> cases = {
        {"no manifest", std::nullopt, recorded, "data", {}, recorded},
        {"the same hash in capitals", nlohmann::ordered_json{{"small-h", upper}}, recorded, "data", {}, recorded},
        {"a different hash", nlohmann::ordered_json{{"small-h", newer}}, recorded, "data", {newer}, recorded},
        {"no record: the file is hashed and recorded", nlohmann::ordered_json{{"small", "q.gguf"}, {"small-h", newer}},
         std::nullopt, "data", {newer}, R"({"tier":"small","file":"q.gguf","hash":")" + model_hash + R"("})"},
        {"a record without a hash counts as none", nlohmann::ordered_json{{"small-h", model_hash}},
         R"({"tier":"small","file":"old.gguf"})", "data", {},
         R"({"tier":"small","file":"main-s.gguf","hash":")" + model_hash + R"("})"},
        {"no hashes: another file name", nlohmann::ordered_json{{"small", "main-s-v2.gguf"}}, recorded, "data",
         {"main-s-v2.gguf"}, recorded},
        {"no hashes: the same file name", nlohmann::ordered_json{{"small", "main-s.gguf"}}, recorded, "data", {},
         recorded},
        {"no hashes, no record: recorded but not announced", nlohmann::ordered_json{{"small", "v2.gguf"}},
         std::nullopt, "data", {}, R"({"tier":"small","file":"v2.gguf","hash":")" + model_hash + R"("})"},
        {"no hashes and an invalid name", nlohmann::ordered_json{{"small", "../v2.gguf"}}, recorded, "data", {},
         recorded},
        {"only beside the executable", nlohmann::ordered_json{{"small-h", newer}}, std::nullopt, "exe", {},
         std::nullopt},
        {"no file at all", nlohmann::ordered_json{{"small-h", newer}}, std::nullopt, "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.manifest) serve_manifest(*c.manifest);
        if (c.record) testing::write_file(data("models/model-s.source"), *c.record);
        if (c.file_place == "data") testing::write_file(data("models/model-s.gguf"), model);
        if (c.file_place == "exe") testing::write_file(executable_dir() / "models/model-s.gguf", model);

        check_model_update(services());
        EXPECT_EQ(announcements(), c.announced);
        const auto pending = c.announced.empty() ? std::nullopt : std::optional(c.announced.back());
        EXPECT_EQ(app().state<app_state::AppState>().pending_update(), pending);
        const auto record_path = data("models/model-s.source");
        if (c.record_after) {
            EXPECT_EQ(testing::read_file(record_path), *c.record_after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(record_path));
        }
        std::filesystem::remove_all(data_dir());
        std::filesystem::remove_all(executable_dir());
        m_server.remove("model-manifest.json");
    }
}

TEST_F(ModelUpdateTest, UpdateDeletesExactlyTheTiersFilesAndTheOlderLayout) {
    const std::vector<std::string> deleted = {"models/model-s.gguf", "models/model-s.source", "models/main.gguf",
                                              "models/main.source"};
    const std::vector<std::string> kept = {"models/model-m.gguf", "models/model-m.source", "models/embed.gguf",
                                           "models/model-s.gguf.part", "models/embed-vectors.cache"};
    for (const auto& name : deleted) testing::write_file(data(name), "x");
    for (const auto& name : kept) testing::write_file(data(name), "x");
    EXPECT_TRUE(std::filesystem::exists(data("settings.json")));
    announce_model_update(services(), "v2.gguf");
    EXPECT_EQ(invoke("get_model_update").payload, R"("v2.gguf")");

    auto answer = invoke("update_model");
    EXPECT_EQ(answer.kind, runtime::CommandAnswer::Kind::Success) << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    for (const auto& name : deleted) EXPECT_FALSE(std::filesystem::exists(data(name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(data(name))) << name;
    EXPECT_EQ(invoke("get_model_update").payload, "null");
    EXPECT_TRUE(app().state<app_state::AppState>().cancel_requested()) << "a running generation is asked to stop";
    EXPECT_TRUE(status_events().empty()) << "update_model reports no status";

    // Nothing to delete is not a failure.
    EXPECT_EQ(invoke("update_model").payload, "null");
}

// A load holds the model lock from finding the model file until llama.cpp
// has opened it. An update waiting for the same lock must not delete the
// file inside that span, or the load opens a file that is gone.
TEST_F(ModelUpdateTest, AnUpdateDeletesTheFilesBeforeAnotherHolderOfTheModelLockLooks) {
    using namespace std::chrono_literals;
    const auto model = data("models/model-s.gguf");
    int changed_under_the_lock = 0;
    for (int round = 0; round < 40; ++round) {
        testing::write_file(model, "model");
        testing::write_file(data("models/model-s.source"), R"({"tier":"small","file":"main-s.gguf"})");

        // The update and a load both wait while the lock is held here; when
        // it is released either may go first. When the update does, the load
        // gets the lock the moment the update lets it go.
        std::promise<void> release;
        std::promise<void> holding;
        std::thread holder([&] {
            (void)llama_runtime::chat_model_slot().with_locked([&](llama_model_ptr&) {
                holding.set_value();
                release.get_future().wait();
            });
        });
        holding.get_future().wait();
        auto updated = std::async(std::launch::async, [&] { return update_model(services()); });
        std::thread load([&] {
            (void)llama_runtime::chat_model_slot().with_locked([&](llama_model_ptr&) {
                const bool found = std::filesystem::exists(model);
                std::this_thread::sleep_for(2ms);  // as long as llama.cpp takes to open a small model
                if (std::filesystem::exists(model) != found) ++changed_under_the_lock;
            });
        });
        std::this_thread::sleep_for(10ms);
        release.set_value();
        holder.join();
        load.join();
        ASSERT_TRUE(updated.get().has_value()) << "round " << round;
        EXPECT_FALSE(std::filesystem::exists(model)) << "round " << round;
    }
    EXPECT_EQ(changed_under_the_lock, 0) << "the model file went away while a load held the model lock";
}

}  // namespace
}  // namespace quillon::models
