/*
 * Checks that stored text and JSON elements are decoded strictly, with unacceptable input giving a
 * default or an empty optional instead of an error. The first three tests feed tables of input
 * straight to the decoding functions. The StoredRecords tests then read real files, where the
 * answer has to follow the directory's current content.
 */
#include "storage/records.h"

#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/temp_dir.h"

namespace quillon::storage {
namespace {

// The object form needs exactly one modelTier key holding small or medium, the array form exactly
// one such string. Whitespace around the whole value is accepted, but a space inside the string,
// another letter case or trailing text gives Automatic. So does a repeated key, even when both
// values agree.
TEST(TierPreference, ReadsOnlyAnExactSmallOrMedium) {
    struct Case {
        const char* text;
        TierPreference expected;
    };
    const Case cases[] = {
        {R"({"modelTier":"medium"})", TierPreference::Medium},
        {R"({"modelTier":"small"})", TierPreference::Small},
        {R"({"theme":"dark","modelTier":"medium","maxTokens":1024,"extra":{"a":[1,2]}})", TierPreference::Medium},
        {R"(  {"modelTier":"small"}  )", TierPreference::Small},
        {"\t\r\n{\"modelTier\":\"small\"}\n", TierPreference::Small},
        {R"(["medium"])", TierPreference::Medium},
        {R"(["small"])", TierPreference::Small},
        {R"({"modelTier":"Medium"})", TierPreference::Automatic},
        {R"({"modelTier":"auto"})", TierPreference::Automatic},
        {R"({"modelTier":" medium"})", TierPreference::Automatic},
        {R"({"modelTier":""})", TierPreference::Automatic},
        {R"({"modelTier":null})", TierPreference::Automatic},
        {R"({"modelTier":2})", TierPreference::Automatic},
        {R"({"modelTier":["medium"]})", TierPreference::Automatic},
        {R"({})", TierPreference::Automatic},
        {R"({"modelTier":"medium"}{"modelTier":"small"})", TierPreference::Automatic},
        {R"({"modelTier":"medium","modelTier":"medium"})", TierPreference::Automatic},
        {R"({"modelTier":"medium"} x)", TierPreference::Automatic},
        {R"(["medium","small"])", TierPreference::Automatic},
        {R"([1])", TierPreference::Automatic},
        {R"("medium")", TierPreference::Automatic},
        {R"(null)", TierPreference::Automatic},
        {"", TierPreference::Automatic},
        {"{\"modelTier\":\"medium\"} // comment", TierPreference::Automatic},
    };
    for (const auto& c : cases) EXPECT_EQ(tier_preference_from_settings_text(c.text), c.expected) << c.text;
}

// An array fills fullName, birthDate and address by position. Missing fields stay empty and
// unknown keys are skipped, but a known field of the wrong type, a repeated key or a fourth array
// element refuses the whole profile. Dates are kept as text, so 01.01.2000 passes unchanged.
TEST(UserProfileRecord, AcceptsTheObjectAndArrayForms) {
    struct Case {
        const char* text;
        std::optional<UserProfile> expected;
    };
    const Case cases[] = {
        {R"({"fullName":"Иванов Иван","birthDate":"1980-05-01","address":"Казань"})",
         UserProfile{"Иванов Иван", "1980-05-01", "Казань"}},
        {R"({"address":"Казань","fullName":"Иванов Иван"})", UserProfile{"Иванов Иван", "", "Казань"}},
        {R"({"birthDate":"01.01.2000"})", UserProfile{"", "01.01.2000", ""}},
        {R"({"fullName":"А","photo":null,"notes":{"x":[true]}})", UserProfile{"А", "", ""}},
        {R"(["Иванов Иван","1980-05-01"])", UserProfile{"Иванов Иван", "1980-05-01", ""}},
        {R"([])", UserProfile{}},
        {R"({"fullName":"\u0418"})", UserProfile{"И", "", ""}},
        {R"({"fullName":42})", std::nullopt},
        {R"({"fullName":"A","fullName":"B"})", std::nullopt},
        {R"(["a","b","c","d"])", std::nullopt},
        {R"(["a",["b"]])", std::nullopt},
        {R"({"address":{"city":"Казань"}})", std::nullopt},
        {R"(17)", std::nullopt},
        {R"({"fullName":"A")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto profile = parse_user_profile(c.text);
        // This has to be an ASSERT: it leaves the test before an empty optional can be
        // dereferenced below.
        ASSERT_EQ(profile.has_value(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*profile, *c.expected) << c.text;
        }
    }
}

// Both strings are required, though content may be empty, and the extra id key is ignored. An
// array of one or three elements is refused.
TEST(ChatMessageDecoding, TakesObjectsAndTwoStringArrays) {
    struct Case {
        nlohmann::json element;
        std::optional<ChatMessage> expected;
    };
    // nlohmann::json reads a brace list as an object when each element is a pair starting with a
    // string, so the row with only a role is a one-key object, not an array.
    const Case cases[] = {
        {{{"role", "user"}, {"content", "Как вернуть товар?"}}, ChatMessage{"user", "Как вернуть товар?"}},
        {{{"role", "assistant"}, {"content", ""}, {"id", 7}}, ChatMessage{"assistant", ""}},
        {nlohmann::json::array({"user", "Привет"}), ChatMessage{"user", "Привет"}},
        {{{"role", "user"}}, std::nullopt},
        {{{"content", "x"}}, std::nullopt},
        {{{"role", "user"}, {"content", 5}}, std::nullopt},
        {{{"role", nullptr}, {"content", "x"}}, std::nullopt},
        {nlohmann::json::array({"user"}), std::nullopt},
        {nlohmann::json::array({"user", "a", "b"}), std::nullopt},
        {nlohmann::json::array({"user", 1}), std::nullopt},
        {"user: hi", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto message = chat_message_from_json(c.element);
        ASSERT_EQ(message.has_value(), c.expected.has_value()) << c.element.dump();
        if (c.expected) {
            EXPECT_EQ(*message, *c.expected) << c.element.dump();
        }
    }
}

class StoredRecords : public ::testing::Test {
protected:
    testing::TempDir m_dir;
};

// The same data_dir is read after each rewrite with no reset in between, so a reader that kept an
// earlier value would fail here.
TEST_F(StoredRecords, TierPreferenceAndProfileAreReadAfreshFromTheDataDirectory) {
    const Result<std::filesystem::path> data_dir = m_dir.path();
    EXPECT_EQ(read_model_tier_preference(data_dir), TierPreference::Automatic);
    EXPECT_EQ(read_user_profile(data_dir), std::nullopt);

    testing::write_file(m_dir / "settings.json", R"({"modelTier":"medium"})");
    testing::write_file(m_dir / "profile.json", R"({"fullName":"Мария"})");
    EXPECT_EQ(read_model_tier_preference(data_dir), TierPreference::Medium);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read_user_profile(data_dir), (UserProfile{"Мария", "", ""}));

    testing::write_file(m_dir / "settings.json", R"({"modelTier":"small"})");
    EXPECT_EQ(read_model_tier_preference(data_dir), TierPreference::Small);

    // An ordinary literal is needed: a raw string would keep \xff as four characters instead of
    // the single byte 0xFF, which is never valid in UTF-8.
    testing::write_file(m_dir / "settings.json", "{\"modelTier\":\"medium\xff\"}");
    testing::write_file(m_dir / "profile.json", R"({"fullName":null})");
    EXPECT_EQ(read_model_tier_preference(data_dir), TierPreference::Automatic);
    EXPECT_EQ(read_user_profile(data_dir), std::nullopt);
}

TEST_F(StoredRecords, AnUnresolvableDataDirectoryMeansDefaults) {
    // The Result holds an error in place of a path, and the readers must answer as they do for an
    // empty directory.
    const Result<std::filesystem::path> data_dir = make_error("no home directory found for the current user");
    EXPECT_EQ(read_model_tier_preference(data_dir), TierPreference::Automatic);
    EXPECT_EQ(read_user_profile(data_dir), std::nullopt);
}

}  // namespace
}  // namespace quillon::storage
