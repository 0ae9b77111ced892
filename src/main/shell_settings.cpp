#include "main/shell_settings.h"

#include "app/build_settings.h"

namespace quillon::app {

shell::ShellConfig application_shell_config(LaunchMode mode) {
    shell::ShellConfig config;
    config.product_name = kProductName;
    config.version = kVersion;
    config.identifier = kAppIdentifier;
    config.window.label = "main";
    config.window.title = kProductName;
    config.window.width = 1000;
    config.window.height = 800;
    config.window.entry_path = "/index.html";
    if (kDevelopmentBuild) config.dev_server_origin = kDevServerOrigin;
    config.developer_tools = kDevelopmentBuild;
    config.automation = mode == LaunchMode::Automation;
    return config;
}

}  // namespace quillon::app
