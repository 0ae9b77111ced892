#pragma once

// What model provisioning uses of the application it runs in: where the
// model files are, the model server, the shared state and the interface's
// events. The top layer builds it from the application handle; copies share
// the state, and any thread may use one.

#include <memory>
#include <string>

#include "app_state/app_state.h"
#include "app_state/event_emitter.h"
#include "models/model_files.h"

namespace quillon::models {

struct ModelServices {
    ModelPlaces places;
    // Every address fetched is this text followed by a file name.
    std::string server_address;
    std::shared_ptr<app_state::AppState> state;
    app_state::EventEmitter emit;
};

}  // namespace quillon::models
