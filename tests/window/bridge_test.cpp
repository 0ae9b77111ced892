/*
 * Checks what the native side accepts from the web page: messages, the tokens that authenticate
 * them, and addresses to navigate to. Messages go through parse_bridge_message() with a fixed
 * token, and the tables pin both the verdict and the exact error text. That text also reveals the
 * order of the checks, since a message with several faults must report a particular one.
 * make_launch_token() and is_own_address() are tested on their own, and no test depends on
 * another.
 */
#include "window/bridge.h"

#include <set>

#include <gtest/gtest.h>

#include "window/navigation_policy.h"

namespace quillon::window {
namespace {

const std::string kToken = "0123456789abcdef";

TEST(BridgeMessage, OnlyMessagesWithTheTokenAndAWellFormedCommandPass) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    // The refused tokens differ from the right one by the case of one letter, by length, by type
    // or by being absent. Missing args are accepted, but args of another type are not. A call
    // number must be a positive integer of at most 9007199254740991, the largest integer
    // JavaScript can count to exactly; one more is refused, as are 0, -3 and the string "7".
    const Case cases[] = {
        {R"({"token":"0123456789abcdef","command":"get_model_status","args":{}})", nullptr},
        {R"({"token":"0123456789abcdef","command":"save_profile","args":{"data":"{}"}})", nullptr},
        {R"({"token":"0123456789abcdef","command":"cancel_generation"})", nullptr},
        {R"({"token":"0123456789abcdeF","command":"get_model_status","args":{}})",
         "message refused: not sent by the application's page"},
        {R"({"token":"0123456789abcde","command":"get_model_status","args":{}})",
         "message refused: not sent by the application's page"},
        {R"({"command":"get_model_status","args":{}})", "message refused: not sent by the application's page"},
        {R"({"token":12,"command":"get_model_status"})", "message refused: not sent by the application's page"},
        {R"({"token":"0123456789abcdef","args":{}})", "malformed message: no command name"},
        {R"({"token":"0123456789abcdef","command":7})", "malformed message: no command name"},
        {R"({"token":"0123456789abcdef","command":"generate","args":[1,2]})",
         "invalid args for command generate: not an object"},
        {R"({"token":"0123456789abcdef","command":"generate","args":{},"call":0})",
         "malformed message for command generate: bad call number"},
        {R"({"token":"0123456789abcdef","command":"generate","args":{},"call":-3})",
         "malformed message for command generate: bad call number"},
        {R"({"token":"0123456789abcdef","command":"generate","args":{},"call":"7"})",
         "malformed message for command generate: bad call number"},
        {R"({"token":"0123456789abcdef","command":"generate","args":{},"call":9007199254740992})",
         "malformed message for command generate: bad call number"},
        {R"("just text")", "malformed message"},
        {R"(not json)", "malformed message"},
    };
    for (const auto& c : cases) {
        auto message = parse_bridge_message(c.json, kToken);
        if (!c.error) {
            EXPECT_TRUE(message.has_value()) << c.json;
            continue;
        }
        // This must be fatal, because error() may only be read from a result that holds no value.
        ASSERT_FALSE(message.has_value()) << c.json;
        EXPECT_EQ(message.error(), c.error) << c.json;
    }
    auto parsed = parse_bridge_message(R"({"token":"0123456789abcdef","command":"save_profile","args":{"data":"x"}})", kToken);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->command, "save_profile");
    EXPECT_EQ(parsed->args, nlohmann::json({{"data", "x"}}));
    // A message without a call number reads as 0, so a message that sends 0 explicitly has to be
    // refused to keep the two apart.
    EXPECT_EQ(parsed->call, 0u);
    auto numbered = parse_bridge_message(R"({"token":"0123456789abcdef","command":"ordered","call":9007199254740991})", kToken);
    ASSERT_TRUE(numbered.has_value());
    EXPECT_EQ(numbered->call, 9007199254740991u);
}

// A message whose "messages" argument is an array nested levels deep
// (levels 1: a flat empty array), after the given key order.
std::string nested_message(std::size_t levels, const std::string& command = "generate") {
    // The command comes after the nested arguments on purpose: a parser reading from left to right
    // meets the excess depth before it knows the command, yet the error must name it. Three levels
    // give "[[[]]]"; levels must be at least 1, as 0 would leave the key without a value.
    return R"({"token":"0123456789abcdef","args":{"maxTokens":8,"messages":)" + std::string(levels, '[') +
           std::string(levels, ']') + R"(},"command":")" + command + R"("})";
}

TEST(BridgeMessage, NestingDeeperThanTheLimitIsRefusedNamingTheCommandAndTheArgument) {
    // The table stores pointers into this string, so it has to outlive the cases.
    const std::string too_deep = "invalid args `messages` for command `generate`: nested deeper than 16 levels";
    struct Case {
        const char* name;
        std::string json;
        const char* error;  // nullptr: accepted
    };
    // The message is level 1 and its arguments level 2, so an argument may
    // nest 14 levels itself.
    const Case cases[] = {
        {"at the limit", nested_message(14), nullptr},
        {"one level more", nested_message(15), too_deep.c_str()},
        {"75,000 levels", nested_message(75000), too_deep.c_str()},
        {"a million levels", nested_message(1000000), too_deep.c_str()},
        {"outside the arguments", R"({"token":"0123456789abcdef","extra":)" + std::string(20, '[') +
                                      std::string(20, ']') + R"(,"command":"get_model_status"})",
         "malformed message for command get_model_status: nested deeper than 16 levels"},
        {"arguments that are an array within the limit",
         R"({"token":"0123456789abcdef","command":"generate","args":)" + std::string(15, '[') + std::string(15, ']') +
             "}",
         "invalid args for command generate: not an object"},
        {"arguments that are an array too deep",
         R"({"token":"0123456789abcdef","command":"generate","args":)" + std::string(40000, '[') +
             std::string(40000, ']') + "}",
         "invalid args for command `generate`: nested deeper than 16 levels"},
        {"a bad token still counts first", R"({"token":"guess","command":"generate","args":{"messages":)" +
                                               std::string(20, '[') + std::string(20, ']') + "}}",
         "message refused: not sent by the application's page"},
    };
    // Fourteen levels of argument reach 2 + 14 = 16 and pass, while fifteen reach 17 and fail.
    // Args that are themselves an array start at level 2, so 15 brackets stay within the limit and
    // fail for their type instead. The huge inputs would exhaust the stack of a parser that
    // recursed once per level. The last row is too deep as well, but the token error has to win.
    for (const auto& c : cases) {
        auto message = parse_bridge_message(c.json, kToken);
        if (!c.error) {
            ASSERT_TRUE(message.has_value()) << c.name << ": " << message.error();
            // What passes can be copied and compared without any risk to the stack.
            const nlohmann::json copy = message->args;
            EXPECT_EQ(copy, message->args) << c.name;
            continue;
        }
        ASSERT_FALSE(message.has_value()) << c.name;
        EXPECT_EQ(message.error(), c.error) << c.name;
    }

    // Objects nest the same way, each level under a key.
    std::string objects = "1";
    // Each turn wraps the text in one more object. The innermost 1 is a plain value and adds no
    // level, so the message reaches 2 + 15 = 17, one over the limit.
    for (int level = 0; level < 15; ++level) objects = R"({"k":)" + objects + "}";
    auto deep_objects = parse_bridge_message(
        R"({"token":"0123456789abcdef","command":"save_profile","args":{"data":)" + objects + "}}", kToken);
    ASSERT_FALSE(deep_objects.has_value());
    EXPECT_EQ(deep_objects.error(), "invalid args `data` for command `save_profile`: nested deeper than 16 levels");
}

TEST(BridgeMessage, LaunchTokensAreLongAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto token = make_launch_token();
        // The token must be 64 lowercase hexadecimal digits, which can carry 256 bits.
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        // insert() reports false for a value already in the set, so a repeat among the 50 tokens
        // fails here.
        EXPECT_TRUE(seen.insert(token).second);
    }
}

TEST(NavigationPolicy, OnlyOurOwnOriginLoads) {
    runtime::ShellConfig release;
    runtime::ShellConfig development;
    development.dev_server_origin = "http://localhost:3000";
    struct Case {
        const char* uri;
        bool release_allows;
        bool development_allows;
    };
    const Case cases[] = {
        {"app://localhost/index.html", true, false},
        {"app://localhost", true, false},
        {"app://localhost.example.org/index.html", false, false},
        {"app://other/index.html", false, false},
        {"https://example.org/", false, false},
        {"http://localhost:3000/index.html", false, true},
        {"http://localhost:30000/index.html", false, false},
        {"about:srcdoc", false, false},
        {"about:blank", false, false},
        {"data:text/html,<script>1</script>", false, false},
        {"file:///etc/passwd", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_address(c.uri, release), c.release_allows) << c.uri;
        EXPECT_EQ(is_own_address(c.uri, development), c.development_allows) << c.uri;
    }
}

}  // namespace
}  // namespace quillon::window
