#pragma once

// The one record of shared mutable state, registered with the shell at
// set-up and reached by type from command handlers and background tasks.
//
// Locks: the model status lock and the pending update lock are leaves. Each
// is held only to copy a value in or out; no other lock is taken and no event
// is sent while one is held. A caller that holds the chat model lock may take
// one of them, never the reverse. cancel_requested takes no lock.

#include <atomic>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "models/model_status.h"

namespace quillon::app {

class AppState {
public:
    // The last stored status; "loading" when the lock is poisoned.
    models::ModelStatus model_status() const;
    // Stores status; skipped (returns false) when the lock is poisoned.
    bool store_model_status(models::ModelStatus status);

    // The last update announcement of this run; absent when none is pending
    // or when the lock is poisoned.
    std::optional<std::string> pending_update() const;
    // Sets or clears the announcement; skipped (returns false) when the lock
    // is poisoned.
    bool store_pending_update(std::optional<std::string> update);

    // A hint read before each generated token: relaxed, no lock.
    void request_cancel() { m_cancel_requested.store(true, std::memory_order_relaxed); }
    void clear_cancel() { m_cancel_requested.store(false, std::memory_order_relaxed); }
    bool cancel_requested() const { return m_cancel_requested.load(std::memory_order_relaxed); }

    // The locks themselves, for a caller that must do more than copy.
    Guarded<models::ModelStatus>& model_status_lock() { return m_model_status; }
    Guarded<std::optional<std::string>>& pending_update_lock() { return m_pending_update; }

private:
    mutable Guarded<models::ModelStatus> m_model_status{models::ModelStatus::loading()};
    mutable Guarded<std::optional<std::string>> m_pending_update;
    std::atomic<bool> m_cancel_requested{false};
};

}  // namespace quillon::app
