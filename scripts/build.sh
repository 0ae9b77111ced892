#!/usr/bin/env bash
# Configures (once) and builds the project into build/. Extra arguments go to
# CMake at configure time, for example -DQUILLON_DEV_BUILD=ON.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"

if [[ ! -f "$build/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)"
