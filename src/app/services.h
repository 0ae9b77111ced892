#pragma once

// The layers below see the application through what these build from its
// handle: the places of its files, its model server, its shared state, its
// events and its pool for blocking work. Only the top (the commands and
// set-up) reaches into the handle.

#include "chat/chat_services.h"
#include "models/model_files.h"
#include "models/model_services.h"
#include "runtime/app_handle.h"

namespace quillon::app {

// The data, resource and executable directories.
models::ModelPlaces model_places(const runtime::AppHandle& app);

// Throws runtime::StateNotManaged before the application state is registered.
models::ModelServices model_services(const runtime::AppHandle& app);
chat::ChatServices chat_services(const runtime::AppHandle& app);

}  // namespace quillon::app
