#include "runtime/paths.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace quillon::runtime {
namespace {

TEST(AppLocalDataDir, FollowsTheXdgRules) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string expected;  // empty: no directory can be found
    };
    const Case cases[] = {
        {"xdg data home wins", {{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/anna"}}, "/data/ru.example.app"},
        {"home when xdg is unset", {{"HOME", "/home/anna"}}, "/home/anna/.local/share/ru.example.app"},
        {"a relative xdg value is ignored", {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/anna"}},
         "/home/anna/.local/share/ru.example.app"},
        {"an empty xdg value is ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/anna"}},
         "/home/anna/.local/share/ru.example.app"},
    };
    for (const auto& c : cases) {
        auto env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        auto dir = app_local_data_dir("ru.example.app", env);
        ASSERT_TRUE(dir.has_value()) << c.name;
        EXPECT_EQ(dir->string(), c.expected) << c.name;
    }
}

TEST(AppLocalDataDir, WithoutHomeFallsBackToThePasswordDatabase) {
    auto dir = app_local_data_dir("ru.example.app", [](const char*) { return std::string(); });
    // Every account this runs under has a password entry with a home.
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(dir->filename(), "ru.example.app");
    EXPECT_TRUE(dir->is_absolute());
}

TEST(ResourceDir, IsShareBesideTheBinDirectory) {
    EXPECT_EQ(resource_dir_for("/usr/bin", "ru.example.app").string(), "/usr/share/ru.example.app");
}

}  // namespace
}  // namespace quillon::runtime
