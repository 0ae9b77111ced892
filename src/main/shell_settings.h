#pragma once

#include "runtime/shell_config.h"

namespace quillon::app {

enum class LaunchMode { Normal, Automation };

// The window shell's fixed configuration for this build.
shell::ShellConfig application_shell_config(LaunchMode mode);

}  // namespace quillon::app
