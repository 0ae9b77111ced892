#pragma once

// The one record of shared mutable state, registered with the shell at
// set-up and reached by type from command handlers and background tasks.
//
// Locks: the model status lock and the pending update lock are leaves. Each
// is held only to copy a value in or out; no other lock is taken and no event
// is sent while one is held. A caller that holds the chat model lock may take
// one of them, never the reverse. The cancel tickets take no lock.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app_state/model_status.h"
#include "common/guarded.h"

namespace quillon::app_state {

class AppState {
public:
    // The last stored status; "loading" when the lock is poisoned.
    app_state::ModelStatus model_status() const;
    // Stores status; skipped (returns false) when the lock is poisoned.
    bool store_model_status(app_state::ModelStatus status);

    // The last update announcement of this run; absent when none is pending
    // or when the lock is poisoned.
    std::optional<std::string> pending_update() const;
    // Sets or clears the announcement; skipped (returns false) when the lock
    // is poisoned.
    bool store_pending_update(std::optional<std::string> update);

    // Stopping generations. Each generate request takes a ticket the moment
    // it arrives, before it waits for anything; a cancel stops every request
    // that holds a ticket by then, whether it is streaming, still evaluating
    // its prompt or not yet started, and none that arrives after it. Relaxed
    // atomics, no lock: the check is a hint read between steps of the work.
    std::uint64_t issue_generation_ticket() {
        m_cancel_pending.store(false, std::memory_order_relaxed);
        return m_tickets_issued.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    void request_cancel() {
        m_cancelled_through.store(m_tickets_issued.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_cancel_pending.store(true, std::memory_order_relaxed);
        m_cancels.fetch_add(1, std::memory_order_relaxed);
    }
    // How many cancels there have been: background work notes it when it
    // starts and gives way when it changes.
    std::uint64_t cancel_count() const { return m_cancels.load(std::memory_order_relaxed); }
    bool cancel_requested(std::uint64_t ticket) const {
        return ticket <= m_cancelled_through.load(std::memory_order_relaxed);
    }
    // True when a cancel came after the latest ticket was issued.
    bool cancel_requested() const { return m_cancel_pending.load(std::memory_order_relaxed); }

    // The locks themselves, for a caller that must do more than copy.
    Guarded<app_state::ModelStatus>& model_status_lock() { return m_model_status; }
    Guarded<std::optional<std::string>>& pending_update_lock() { return m_pending_update; }

private:
    mutable Guarded<app_state::ModelStatus> m_model_status{app_state::ModelStatus::loading()};
    mutable Guarded<std::optional<std::string>> m_pending_update;
    std::atomic<std::uint64_t> m_tickets_issued{0};     // the last ticket handed out; the first is 1
    std::atomic<std::uint64_t> m_cancelled_through{0};  // tickets up to this one are cancelled
    std::atomic<bool> m_cancel_pending{false};
    std::atomic<std::uint64_t> m_cancels{0};
};

}  // namespace quillon::app_state
