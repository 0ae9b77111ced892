/*
 * Checks when and on which thread on_main_thread runs the work given to it, using GLib's default
 * main context. One test queues work from a second thread and drains the context by hand; the
 * other calls from inside a running loop. Both take the test's own thread as the loop's thread.
 */
#include "window/main_thread.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillon::window {
namespace {

void run_pending_sources() {
    // FALSE keeps each iteration from blocking, so the drain ends once no source is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Before the window's loop starts, set-up already runs tasks that report
// (the model load): what they hand over must still run on the loop's thread.
TEST(OnMainThread, WorkFromAnotherThreadRunsOnTheLoopsThreadInOrderEvenBeforeTheLoopRuns) {
    const auto loop_thread = std::this_thread::get_id();
    std::vector<std::pair<int, std::thread::id>> ran;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) on_main_thread([&ran, i] { ran.emplace_back(i, std::this_thread::get_id()); });
    });
    // Joining first means all three items are handed over before ran is read.
    worker.join();
    EXPECT_TRUE(ran.empty()) << "ran at once, on the thread that handed it over";

    run_pending_sources();
    ASSERT_EQ(ran.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ran[i].first, i) << "order";
        EXPECT_EQ(ran[i].second, loop_thread) << "item " << i;
    }
}

TEST(OnMainThread, OnTheLoopsThreadWhileTheLoopRunsItRunsAtOnce) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool ran_at_once = false;
    // A lambda passed as a C callback cannot capture, so its state travels through the data
    // pointer; context outlives the callback because g_main_loop_run blocks until the quit.
    struct Context {
        GMainLoop* loop;
        bool* ran_at_once;
    } context{loop, &ran_at_once};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            bool ran = false;
            on_main_thread([&ran] { ran = true; });
            *c->ran_at_once = ran;
            g_main_loop_quit(c->loop);
            return G_SOURCE_REMOVE;
        },
        &context);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_TRUE(ran_at_once);
}

}  // namespace
}  // namespace quillon::window
