#!/usr/bin/env bash
# Builds the Debian package: a release build in build-package/ (no tests or
# benchmarks), then CPack's DEB generator, then lintian. Prints the package's
# path. Extra arguments go to CMake at configure time.
#
#   scripts/package.sh                      # build-package/quillon-almanar_<version>_amd64.deb
#   sudo apt install ./build-package/quillon-almanar_*.deb
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_PACKAGE_BUILD_DIR:-$root/build-package}"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_BUILD_TESTS=OFF \
  -DQUILLON_BUILD_BENCHMARKS=OFF -DQUILLON_FUZZ_SMOKE=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB -B "$build" >/dev/null)
deb="$(ls "$build"/*.deb)"
lintian --fail-on error "$deb"
echo "$deb"
