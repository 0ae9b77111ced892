#!/usr/bin/env bash
# The program on older processors than this one, through QEMU's user-mode
# emulation of a processor model: at start ggml must choose the CPU module
# of that level, and a model must load and decode with it (no instruction the
# processor lacks). QEMU's emulation stops at AVX2, so the levels above are
# this machine's own.
#
#   processor_levels_test.sh PROGRAM MODEL_TEST_BINARY
set -euo pipefail

program="$1"
model_tests="$2"
fail() { echo "processor levels: $*" >&2; exit 1; }

# processor model of QEMU, the CPU module ggml must choose for it. qemu64 is
# the plain x86-64 processor (SSE2 and SSE3, no SSSE3 or SSE4): the x64 module
# must run on it.
levels=(
  "qemu64 x64"
  "Nehalem sse42"
  "SandyBridge sandybridge"
  "Haswell haswell"
)
for level in "${levels[@]}"; do
  read -r cpu wanted <<<"$level"
  version="$(qemu-x86_64 -cpu "$cpu" "$program" --version)" || fail "$cpu: --version failed: $version"
  chosen="$(sed -n 's/^cpu variant: //p' <<<"$version")"
  echo "$cpu: cpu variant $chosen"
  [[ "$chosen" == "$wanted" ]] || fail "$cpu: chose $chosen, expected $wanted"
  QUILLON_INFERENCE_THREADS=2 qemu-x86_64 -cpu "$cpu" "$model_tests" \
    --gtest_filter='KeptContextTest.*:ModelOpsTest.*' --gtest_brief=1 || fail "$cpu: the model tests failed"
done
echo "processor levels: passed"
