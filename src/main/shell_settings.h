#pragma once

#include "runtime/shell_config.h"

namespace quillon::main {

enum class LaunchMode { Normal, Automation };

// The window shell's fixed configuration for this build.
runtime::ShellConfig application_shell_config(LaunchMode mode);

}  // namespace quillon::main
