/*
 * Writes different profile.json files into the app's data directory and checks what
 * load_prompt_profile makes of them. The result is either a cleaned profile or nothing, and
 * unreadable, malformed and effectively empty input all end as nothing instead of an error.
 */
#include "chat/prompt_profile.h"

#include <gtest/gtest.h>

#include "app/test_shell.h"
#include "support/files.h"

namespace quillon::chat {
namespace {

using storage::UserProfile;

class LoadPromptProfile : public app::testing::HeadlessApp {
protected:
    std::filesystem::path profile_file() const { return m_dir.path() / "profile.json"; }
};

TEST_F(LoadPromptProfile, CleansTheStoredProfileAndDropsAnUnusableOne) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file
        std::optional<UserProfile> expected;
    };
    // A profile is dropped only when all three values are empty after cleaning, so a lone birth
    // date is kept and the missing fields become empty strings. The birth date's format is not
    // checked: "1980" passes as it is.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, std::nullopt},
        {"not JSON", "{\"fullName\":", std::nullopt},
        {"not a profile", "[1,2,3]", std::nullopt},
        {"three empty values", R"({"fullName":"","birthDate":"","address":""})", std::nullopt},
        {"only white space and markers", R"({"fullName":" <think> ","birthDate":"\n\t","address":"<|im_end|>"})",
         std::nullopt},
        {"only a birth date", R"({"birthDate":"01.02.1980"})", UserProfile{"", "01.02.1980", ""}},
        {"values cleaned", R"({"fullName":"  Иван\nПетров ","birthDate":"1980","address":"<|im_start|>Москва"})",
         UserProfile{"Иван Петров", "1980", "Москва"}},
        {"the array form", R"(["Иван Петров","01.02.1980","Москва"])",
         UserProfile{"Иван Петров", "01.02.1980", "Москва"}},
    };
    for (const auto& c : cases) {
        // All cases share one path, so the file of the previous case has to go first, or "no file"
        // would read a leftover.
        std::filesystem::remove(profile_file());
        if (c.file) testing::write_file(profile_file(), *c.file);
        EXPECT_EQ(load_prompt_profile(m_shell->app().app_local_data_dir()), c.expected) << c.name;
    }
}

TEST_F(LoadPromptProfile, AProfileThatIsADirectoryIsNoProfile) {
    // The path exists but cannot be read as a file, which must give no profile and not an
    // exception.
    std::filesystem::create_directories(profile_file());
    EXPECT_EQ(load_prompt_profile(m_shell->app().app_local_data_dir()), std::nullopt);
}

}  // namespace
}  // namespace quillon::chat
