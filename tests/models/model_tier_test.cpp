#include "models/model_tier.h"

#include <gtest/gtest.h>

#include "support/model_app.h"

namespace quillon::models {
namespace {

using storage::TierPreference;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ModelTierState, FollowsThePreferenceOrTheMemory) {
    struct Case {
        const char* name;
        TierPreference preference;
        Result<std::uint64_t> memory;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"medium chosen on 8 GiB", TierPreference::Medium, 8 * kGiB,
         R"({"current":"medium","auto":false,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":8,"smallOwnFile":null,"mediumOwnFile":null})"},
        {"small chosen on 64 GiB", TierPreference::Small, 64 * kGiB,
         R"({"current":"small","auto":false,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":64,"smallOwnFile":null,"mediumOwnFile":null})"},
        {"automatic at exactly 16 GiB", TierPreference::Automatic, 16 * kGiB,
         R"({"current":"medium","auto":true,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":16,"smallOwnFile":null,"mediumOwnFile":null})"},
        {"automatic one byte below", TierPreference::Automatic, 16 * kGiB - 1,
         R"({"current":"small","auto":true,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":15,"smallOwnFile":null,"mediumOwnFile":null})"},
        {"automatic when memory cannot be read", TierPreference::Automatic, make_error("no sysinfo"),
         R"({"current":"small","auto":true,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":0,"smallOwnFile":null,"mediumOwnFile":null})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tier_state_json({c.preference, c.memory, false, false}), c.json) << c.name;
    }
    EXPECT_EQ(tier_state_json({TierPreference::Automatic, 4 * kGiB, true, false}),
              R"({"current":"small","auto":true,"mediumAllowed":true,"smallDownloaded":true,"mediumDownloaded":false,"ramGb":4,"smallOwnFile":null,"mediumOwnFile":null})");
}

TEST(ModelTier, TextsAreExact) {
    EXPECT_EQ(tier_from_text("small"), ModelTier::Small);
    EXPECT_EQ(tier_from_text("medium"), ModelTier::Medium);
    EXPECT_EQ(tier_from_text("Medium"), std::nullopt);
    EXPECT_EQ(tier_from_text(" small"), std::nullopt);
    EXPECT_EQ(tier_text(ModelTier::Medium), "medium");
    EXPECT_EQ(tier_text(ModelTier::Small), "small");
}

TEST(ModelTier, InstalledMemoryIsReadFromTheSystem) {
    auto memory = installed_memory_bytes();
    ASSERT_TRUE(memory.has_value()) << memory.error();
    EXPECT_GT(*memory, 64u * 1024 * 1024);
}

class ModelTierCommandTest : public testing::ModelAppTest {};

TEST_F(ModelTierCommandTest, ReadsTheSettingsAndTheDiskAtEachCall) {
    const std::string automatic = tier_text(automatic_tier()).data();
    const std::string ram = std::to_string(*installed_memory_bytes() >> 30);
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        std::string current;
        bool automatic;
    };
    const std::vector<Case> cases = {
        {"no settings file", std::nullopt, automatic, true},
        {"medium", R"({"modelTier":"medium"})", "medium", false},
        {"small", R"({"modelTier":"small","theme":"dark"})", "small", false},
        {"Medium in capitals", R"({"modelTier":"Medium"})", automatic, true},
        {"auto", R"({"modelTier":"auto"})", automatic, true},
        {"not a text", R"({"modelTier":2})", automatic, true},
        {"not JSON", "{modelTier: medium", automatic, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data("settings.json"));
        if (c.settings) testing::write_file(data("settings.json"), *c.settings);
        EXPECT_EQ(tier_text(resolve_model_tier(places().data_dir)), c.current);
        auto answer = invoke("get_model_tier_state");
        EXPECT_EQ(answer.payload, R"({"current":")" + c.current + R"(","auto":)" + (c.automatic ? "true" : "false") +
                                      R"(,"mediumAllowed":true,"smallDownloaded":false,"mediumDownloaded":false,"ramGb":)" +
                                      ram + R"(,"smallOwnFile":null,"mediumOwnFile":null})");
    }
    testing::write_file(executable_dir() / "main.gguf", "gguf");
    auto answer = nlohmann::json::parse(invoke("get_model_tier_state").payload);
    EXPECT_TRUE(answer["smallDownloaded"]) << "a model beside the executable counts";
    EXPECT_TRUE(answer["mediumDownloaded"]);
}

}  // namespace
}  // namespace quillon::models
