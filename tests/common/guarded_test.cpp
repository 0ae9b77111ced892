/*
 * Checks that with_locked runs callbacks one at a time and returns their result in an optional,
 * and that a callback which throws closes the value to later calls.
 */
#include "common/guarded.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Guarded, RunsUnderTheLockAndReturnsTheResult) {
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) counter.with_locked([](int& n) { ++n; });
        });
    }
    for (auto& thread : threads) thread.join();
    // An increment is a read and a write, so overlapping calls would lose counts: 8 threads times
    // 1000 steps must give exactly 8000.
    EXPECT_EQ(counter.with_locked([](int& n) { return n; }), std::optional<int>(8000));
}

TEST(Guarded, AnExceptionInsidePoisonsForGood) {
    Guarded<std::string> value("before");
    EXPECT_THROW(value.with_locked([](std::string& s) {
        s = "half-written";
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);

    EXPECT_TRUE(value.poisoned());
    bool ran = false;
    EXPECT_EQ(value.with_locked([&](std::string& s) {
        ran = true;
        return s;
    }),
              std::nullopt);
    // A callback with no result still gets an answer that tests false when it is refused.
    EXPECT_FALSE(value.with_locked([&](std::string&) { ran = true; }));
    EXPECT_FALSE(ran) << "a poisoned value must never be handed out again";
}

}  // namespace
}  // namespace quillon
