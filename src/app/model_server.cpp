/*
 * Chooses the model server's address: the one registered with the application first, then a
 * non-empty environment variable, then the built-in one.
 */
#include "app/model_server.h"

#include <cstdlib>
#include <memory>

#include "app/build_settings.h"

namespace quillon::app {

std::string configured_model_server_address() {
    const char* overridden = std::getenv(kModelServerEnvironmentVariable);
    // A variable set to the empty string counts as not set.
    if (overridden != nullptr && *overridden != '\0') return overridden;
    return kModelServerUrl;
}

void register_model_server(const runtime::AppHandle& app, std::string base_address) {
    app.manage(std::make_shared<ModelServer>(ModelServer{std::move(base_address)}));
}

std::string model_server_address(const runtime::AppHandle& app) {
    try {
        // Returns a copy, so the caller's text does not depend on the registered object.
        return app.state<ModelServer>().base_address;
    } catch (const runtime::StateNotManaged&) {
        return configured_model_server_address();
    }
}

}  // namespace quillon::app
