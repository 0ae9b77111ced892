#include "runtime/task_runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, BlockingWorkReturnsItsValue) {
    TaskRuntime runtime;
    auto handle = runtime.spawn_blocking([] { return 6 * 7; });
    auto result = handle.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
}

TEST(TaskRuntime, AnEscapedExceptionBecomesTheJoinError) {
    TaskRuntime runtime;
    auto handle = runtime.spawn_blocking([]() -> int { throw std::runtime_error("model file vanished"); });
    auto result = handle.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "task failed: model file vanished");
}

// A download, a generation and an update check may all block at once: the
// pool must grow instead of making one wait for another.
TEST(TaskRuntime, BlockingPoolGrowsWhileEveryWorkerWaits) {
    TaskRuntime runtime;
    constexpr int kWaiters = 40;
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    std::vector<JoinHandle<bool>> handles;
    for (int i = 0; i < kWaiters; ++i) {
        handles.push_back(runtime.spawn_blocking([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            all_in.notify_all();
            return all_in.wait_for(lock, 20s, [&] { return arrived == kWaiters; });
        }));
    }
    for (auto& handle : handles) {
        auto met = handle.join();
        ASSERT_TRUE(met.has_value());
        EXPECT_TRUE(*met) << "a blocking task waited for a thread that never came";
    }
}

TEST(TaskRuntime, TasksRunAndMayWaitForBlockingWork) {
    TaskRuntime runtime;
    std::promise<int> done;
    runtime.spawn([&] {
        auto inner = runtime.spawn_blocking([] { return 5; });
        done.set_value(inner.join().value());
    });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 5);
}

}  // namespace
}  // namespace quillon::runtime
