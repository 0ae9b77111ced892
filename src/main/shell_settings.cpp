/*
 * Builds the window shell's configuration afresh on each call from build constants, fixed window
 * values and the launch mode.
 */
#include "main/shell_settings.h"

#include "app/build_settings.h"

namespace quillon::main {

runtime::ShellConfig application_shell_config(LaunchMode mode) {
    runtime::ShellConfig config;
    config.product_name = app::kProductName;
    config.version = app::kVersion;
    config.identifier = app::kAppIdentifier;
    config.window.label = "main";
    config.window.title = app::kProductName;
    config.window.width = 1000;
    config.window.height = 800;
    config.window.entry_path = "/index.html";
    // Outside development builds the origin keeps the default ShellConfig gives it.
    if (app::kDevelopmentBuild) config.dev_server_origin = app::kDevServerOrigin;
    config.developer_tools = app::kDevelopmentBuild;
    config.automation = mode == LaunchMode::Automation;
    return config;
}

}  // namespace quillon::main
