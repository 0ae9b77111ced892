// The thread count of an answer's tokens: all cores only while they are
// free, back to all but one at the first stalled token; and the measure of
// other processes' work read from /proc.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llama_runtime/generation_threads.h"

namespace quillon::llama_runtime {
namespace {

using namespace std::chrono_literals;

// The thread counts the tokens were decoded on, each token taking the time
// time_on(threads, index) says.
template <class TimeOn>
std::vector<std::int32_t> run(GenerationThreadChoice choice, std::size_t tokens, TimeOn time_on) {
    std::vector<std::int32_t> used;
    for (std::size_t i = 0; i < tokens; ++i) {
        used.push_back(choice.threads());
        choice.token_took(time_on(choice.threads(), i));
    }
    return used;
}

std::size_t count_of(const std::vector<std::int32_t>& used, std::int32_t threads) {
    return static_cast<std::size_t>(std::count(used.begin(), used.end(), threads));
}

TEST(GenerationThreadChoice, AllCoresAreKeptOnlyWhileTheyAreFasterAndNeverStall) {
    constexpr std::size_t kTokens = 64;
    constexpr std::size_t kReference = GenerationThreadChoice::kReferenceTokens;
    constexpr std::size_t kTrial = GenerationThreadChoice::kTrialTokens;
    struct Case {
        const char* what;
        std::optional<double> other_cores;
        std::function<std::chrono::nanoseconds(std::int32_t, std::size_t)> time_on;
        std::size_t tokens_on_all;
    };
    const Case cases[] = {
        {"an idle machine: all cores after the reference", 0.1,
         [](std::int32_t threads, std::size_t) { return threads == 8 ? 17ms : 20ms; }, kTokens - kReference},
        {"a busy core from the start: one stalled token, then the fewer", 0.2,
         [](std::int32_t threads, std::size_t) { return threads == 8 ? 4000ms : 20ms; }, 1},
        {"a core taken in the middle: back at the first stall", 0.0,
         [](std::int32_t threads, std::size_t i) { return threads == 8 ? (i < 40 ? 17ms : 900ms) : 20ms; },
         40 - kReference + 1},
        {"all cores no faster: the trial ends on the fewer", 0.0,
         [](std::int32_t threads, std::size_t) { return threads == 8 ? 21ms : 20ms; }, kTrial},
        {"other work since the last answer: all cores are not tried", 1.5,
         [](std::int32_t threads, std::size_t) { return threads == 8 ? 17ms : 20ms; }, 0},
        {"no measure of other work: not tried", std::nullopt,
         [](std::int32_t threads, std::size_t) { return threads == 8 ? 17ms : 20ms; }, 0},
    };
    for (const auto& c : cases) {
        const auto used = run(GenerationThreadChoice(7, 8, c.other_cores), kTokens, c.time_on);
        EXPECT_EQ(count_of(used, 8), c.tokens_on_all) << c.what;
        EXPECT_EQ(count_of(used, 7) + count_of(used, 8), kTokens) << c.what;
        for (std::size_t i = 0; i < kReference; ++i) EXPECT_EQ(used[i], 7) << c.what << ", token " << i;
    }
    // With no more threads than the fewer, the count never changes.
    const auto same = run(GenerationThreadChoice(4, 4, 0.0), kTokens, [](std::int32_t, std::size_t) { return 20ms; });
    EXPECT_EQ(count_of(same, 4), kTokens);
}

TEST(ProcessorTimes, AreReadFromTheKernelsTextsAndOwnWorkIsNotCountedAsOthers) {
    const std::string proc_stat =
        "cpu  900 0 300 5000 10 0 5 0 0 0\n"
        "cpu0 100 0 50 1000 1 0 1 0 0 0\n"
        "cpu1 200 10 50 1000 2 3 1 4 0 0\n"
        "cpu2 600 0 200 3000 7 0 3 0 0 0\n"
        "intr 12345 0 0\n"
        "ctxt 999\n";
    EXPECT_EQ(busy_ticks_of(proc_stat, std::nullopt), 151u + 268u + 803u);
    EXPECT_EQ(busy_ticks_of(proc_stat, std::set<int>{0, 1}), 151u + 268u);
    EXPECT_EQ(busy_ticks_of("cpu0 1 2\n", std::nullopt), std::nullopt) << "too few fields";
    EXPECT_EQ(busy_ticks_of("cpu0 1 2 x 4 5 6 7 8\n", std::nullopt), std::nullopt) << "not a number";
    EXPECT_EQ(busy_ticks_of("intr 1\n", std::nullopt), std::nullopt) << "no processor line";

    // A name with spaces and parentheses; utime 70, stime 30.
    EXPECT_EQ(own_ticks_of("4242 (quillon (a) b) S 1 4242 4242 0 -1 4194560 500 0 0 0 70 30 0 0 20 0 9 0"), 100u);
    EXPECT_EQ(own_ticks_of("4242 quillon S 1"), std::nullopt);
    EXPECT_EQ(own_ticks_of("4242 (quillon) S 1 2 3"), std::nullopt);

    // Two seconds at 100 ticks a second: 500 busy ticks, 300 of them ours,
    // is one core of other work.
    const auto start = std::chrono::steady_clock::now();
    const ProcessorTimes before{1000, 200, start};
    const ProcessorTimes after{1500, 500, start + 2s};
    EXPECT_DOUBLE_EQ(other_cores_between(before, after, 100), 1.0);
    EXPECT_DOUBLE_EQ(other_cores_between(before, before, 100), 0.0) << "no time passed";

    // This machine's own texts are read.
    const auto now = read_processor_times();
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(now->busy_ticks, 0u);
}

}  // namespace
}  // namespace quillon::llama_runtime
