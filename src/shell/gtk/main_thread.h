#pragma once

// Handing work to the thread that runs GTK's main loop, the only thread that
// may touch the window, the web view and the shell's page state.

#include <utility>

#include <glib.h>

namespace quillon::shell {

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
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace quillon::shell
