/*
 * Copies the model status and pending update in and out under their separate locks, so callers
 * never hold a reference into guarded data.
 */
#include "app_state/app_state.h"

namespace quillon::app_state {

app_state::ModelStatus AppState::model_status() const {
    return m_model_status.with_locked([](const app_state::ModelStatus& status) { return status; })
        .value_or(app_state::ModelStatus::loading());
}

bool AppState::store_model_status(app_state::ModelStatus status) {
    return m_model_status.with_locked([&](app_state::ModelStatus& stored) { stored = std::move(status); });
}

std::optional<std::string> AppState::pending_update() const {
    // Both a lock that gives no value and a stored empty update come back as nullopt.
    return m_pending_update.with_locked([](const std::optional<std::string>& update) { return update; })
        .value_or(std::nullopt);
}

bool AppState::store_pending_update(std::optional<std::string> update) {
    return m_pending_update.with_locked([&](std::optional<std::string>& stored) { stored = std::move(update); });
}

}  // namespace quillon::app_state
