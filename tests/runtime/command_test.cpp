#include "runtime/command.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::runtime {
namespace {

struct Answers {
    std::vector<CommandAnswer> received;
    Responder responder() {
        return Responder([this](CommandAnswer answer) { received.push_back(std::move(answer)); });
    }
};

TEST(Responder, TheFirstAnswerWinsAcrossCopies) {
    Answers answers;
    {
        Responder first = answers.responder();
        Responder copy = first;
        copy.succeed_json(R"({"state":"ready"})");
        first.fail("too late");
        copy.succeed_null();
        EXPECT_TRUE(first.answered());
    }
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0].kind, CommandAnswer::Kind::Success);
    EXPECT_EQ(answers.received[0].payload, R"({"state":"ready"})");
}

TEST(Responder, DroppingTheLastCopyUnansweredAnswersWithAnError) {
    Answers answers;
    {
        Responder responder = answers.responder();
        std::thread([kept = responder] { (void)kept; }).join();
        EXPECT_TRUE(answers.received.empty()) << "a copy is still alive";
    }
    ASSERT_EQ(answers.received.size(), 1u);
    EXPECT_EQ(answers.received[0].kind, CommandAnswer::Kind::Error);
    EXPECT_EQ(answers.received[0].payload, "command ended without an answer");
}

}  // namespace
}  // namespace quillon::runtime
