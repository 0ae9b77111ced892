#pragma once

// The model server's base address. Every address the program fetches is this
// text immediately followed by a name ("model-manifest.json", a model file),
// so any separator belongs to the address itself.

#include <string>

#include "runtime/app_handle.h"

namespace quillon::app {

// Overrides the built-in address at run time, for self-hosted model servers
// and for tests.
inline constexpr const char* kModelServerEnvironmentVariable = "QUILLON_MODEL_SERVER_URL";

// The address of one application, fixed when it is set up.
struct ModelServer {
    std::string base_address;
};

// The environment's address when it is set and not empty, else the built-in one.
std::string configured_model_server_address();

// Registers the address for app; a second call keeps the first.
void register_model_server(const runtime::AppHandle& app, std::string base_address);

// The registered address, or the configured one when none was registered.
std::string model_server_address(const runtime::AppHandle& app);

}  // namespace quillon::app
