#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${QUILLON_BUILD_DIR:-$root/build}/bin/quillon-almanar" "$@"
