#pragma once

// Handing work to the thread that runs GTK's main loop, the only thread that
// may touch the window, the web view and the shell's page state.

#include <utility>

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#define QUILLON_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLON_THREAD_SANITIZER 1
#endif
#endif
#if defined(QUILLON_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace quillon::window {

namespace detail {

// GLib's main context is locked with futexes that ThreadSanitizer does not
// see, so it is told of the hand-over itself: everything the handing thread
// wrote before it is visible to the loop's thread that takes the job.
inline void hand_over(void* job) {
#if defined(QUILLON_THREAD_SANITIZER)
    __tsan_release(job);
#else
    (void)job;
#endif
}
inline void take_over(void* job) {
#if defined(QUILLON_THREAD_SANITIZER)
    __tsan_acquire(job);
#else
    (void)job;
#endif
}

}  // namespace detail

// Runs fn on the main loop's thread: at once when called there while the
// loop runs, otherwise later, from the loop, in the order of the calls.
//
// Not g_main_context_invoke: called on another thread while no loop runs
// (during set-up, before the loop starts, or after it has ended), that takes
// the idle main context itself and runs fn right there, on the calling
// thread, at the same time as the main thread.
template <class Fn>
void on_main_thread(Fn fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    auto* job = new Fn(std::move(fn));
    detail::hand_over(job);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            detail::take_over(data);
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace quillon::window
