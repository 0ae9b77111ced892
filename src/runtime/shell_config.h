#pragma once

// The fixed configuration of the window shell, set once by the entry point.

#include <optional>
#include <string>

namespace quillon::runtime {

struct WindowConfig {
    std::string label = "main";
    std::string title;
    int width = 1000;   // inner size, logical pixels
    int height = 800;
    std::string entry_path = "/index.html";
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // reverse-domain; names the per-user data directory
    WindowConfig window;
    // Development builds load the interface from this origin (for example
    // "http://localhost:3000") instead of the embedded files.
    std::optional<std::string> dev_server_origin;
    bool developer_tools = false;
    // Started by WebKitWebDriver: the window may be driven by automation and
    // the program quits when the driver ends its session.
    bool automation = false;
};

}  // namespace quillon::runtime
