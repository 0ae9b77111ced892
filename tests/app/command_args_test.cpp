/*
 * Pins down what decode_generate_args accepts and what it refuses. Two tables of JSON arguments go
 * through the decoder: the first expects a decoded value and compares its fields, the second
 * expects an error and compares its text whole. The decoder gives back either a value or an error
 * string, so each loop asserts which of the two it holds before reading it.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

namespace quillon::app {
namespace {

using nlohmann::json;

// One message in an array: the inner braces hold two key and value pairs, which nlohmann::json
// reads as an object, and json::array wraps it. That is why the cases using it expect a message
// count of 1.
const json kQuestion = json::array({{{"role", "user"}, {"content", "Как получить вычет?"}}});

TEST(GenerateArgs, DecodesEveryAcceptedShape) {
    struct Case {
        const char* name;
        json args;
        std::size_t messages;
        std::uint32_t max_tokens;
        std::optional<std::uint32_t> seed;
        std::optional<std::string> assistant_id;
    };
    // The numbers sit at the edges of the range: 0 passes, and so does 4294967295, which is 2^32 -
    // 1. A null seed or assistantId must decode just like a missing one, to nullopt. A message may
    // also come as a pair of strings, so the fourth case counts 2 messages, one of each shape.
    const Case cases[] = {
        {"only the required keys", {{"messages", kQuestion}, {"maxTokens", 512}}, 1, 512, std::nullopt, std::nullopt},
        {"all keys",
         {{"messages", kQuestion}, {"maxTokens", 0}, {"seed", 4294967295u}, {"assistantId", "tax"}},
         1, 0, 4294967295u, "tax"},
        {"null optionals", {{"messages", kQuestion}, {"maxTokens", 7}, {"seed", nullptr}, {"assistantId", nullptr}},
         1, 7, std::nullopt, std::nullopt},
        {"extra key in a message and two-string arrays",
         {{"messages", json::array({{{"role", "user"}, {"content", "a"}, {"ts", 1}}, json::array({"assistant", "b"})})},
          {"maxTokens", 4294967295u}},
         2, 4294967295u, std::nullopt, std::nullopt},
        {"no messages at all", {{"messages", json::array()}, {"maxTokens", 1}}, 0, 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_generate_args(c.args);
        // The streamed decoded.error() is evaluated only after a failed assertion, when there is
        // an error to read.
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->messages.size(), c.messages) << c.name;
        EXPECT_EQ(decoded->max_tokens, c.max_tokens) << c.name;
        EXPECT_EQ(decoded->seed, c.seed) << c.name;
        EXPECT_EQ(decoded->assistant_id, c.assistant_id) << c.name;
    }
}

TEST(GenerateArgs, RejectsWithTheArgumentErrorNamingTheKey) {
    struct Case {
        json args;
        const char* error;
    };
    // 4294967296 is 2^32, one past the largest accepted value. Null is refused for the required
    // maxTokens although the optional keys take it. Element numbers start at 0, so a good first
    // message followed by a one-string array is reported as element 1.
    const Case cases[] = {
        {{{"maxTokens", 5}}, "invalid args `messages` for command `generate`: missing required key"},
        {{{"messages", kQuestion}}, "invalid args `maxTokens` for command `generate`: missing required key"},
        {{{"messages", kQuestion}, {"maxTokens", -1}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", 1.5}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", 4294967296u}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", "512"}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", nullptr}},
         "invalid args `maxTokens` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", 5}, {"seed", -3}},
         "invalid args `seed` for command `generate`: expected an unsigned 32-bit integer"},
        {{{"messages", kQuestion}, {"maxTokens", 5}, {"assistantId", 3}},
         "invalid args `assistantId` for command `generate`: expected a string"},
        {{{"messages", "hello"}, {"maxTokens", 5}},
         "invalid args `messages` for command `generate`: expected an array of messages"},
        {{{"messages", json::array({{{"role", "user"}}})}, {"maxTokens", 5}},
         "invalid args `messages` for command `generate`: element 0: a message needs the keys \"role\" and \"content\""},
        {{{"messages", json::array({{{"role", "user"}, {"content", "a"}}, json::array({"user"})})}, {"maxTokens", 5}},
         "invalid args `messages` for command `generate`: element 1: a message array must hold exactly two strings"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_generate_args(c.args);
        ASSERT_FALSE(decoded.has_value()) << c.args.dump();
        EXPECT_EQ(decoded.error(), c.error) << c.args.dump();
    }
}

}  // namespace
}  // namespace quillon::app
