#pragma once

// What chat generation uses of the application it runs in: model
// provisioning's services, and the pool for blocking work on which loading,
// the update check, the embedding model and the warm-up run. The top layer
// builds it from the application handle; any thread may use one.

#include <functional>

#include "models/model_services.h"

namespace quillon::chat {

struct ChatServices {
    models::ModelServices models;
    // Starts job on the pool for blocking work and returns at once.
    std::function<void(std::function<void()> job)> run_blocking;
};

}  // namespace quillon::chat
