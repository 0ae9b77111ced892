#pragma once

#include <string_view>

#include "runtime/shell_config.h"

namespace quillon::window {

// True when uri is a page of our own interface: the embedded origin, or in a
// development build the development server. Everything else is refused as a
// navigation target, and the window accepts commands only from these pages.
// True when uri lies within the embedded interface's origin.
bool is_embedded_address(std::string_view uri);

bool is_own_address(std::string_view uri, const runtime::ShellConfig& config);

}  // namespace quillon::window
