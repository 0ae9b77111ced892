#!/usr/bin/env bash
# Builds the project with ThreadSanitizer into build-tsan/ (clang, ggml with
# its own threads instead of OpenMP) and runs the tests that run threads:
# every test but the interface's unit tests, the large-input tests, whose
# gigabyte walks take minutes under TSan, and the package's. One CPU module
# for this machine and no Vulkan: the checks are of our threads. A report fails the test it comes
# from, the program's own included (it stops at the first one). Arguments go
# to ctest, for example scripts/tsan.sh -R Generation.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-tsan"
"$root/scripts/setup.sh"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DQUILLON_SANITIZE_THREAD=ON -DQUILLON_FUZZ_SMOKE=OFF -DQUILLON_BUILD_BENCHMARKS=OFF \
    -DQUILLON_NATIVE_CPU=ON -DQUILLON_VULKAN=OFF >/dev/null
fi
cmake --build "$build" --parallel "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
cd "$build"
export no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}"
export NO_PROXY="$no_proxy"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Generation under TSan runs some ten times slower; fewer at a time keeps the
# tests that wait for it well inside their deadlines.
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel 4 -LE "ui|large|package" "$@"
