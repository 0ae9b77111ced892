#!/usr/bin/env bash
# The compute code of the build tree against a reference tree: llama-bench of
# each on the same model and cores, the two runs alternated so that a change
# of load on a shared machine weighs on both.
#
#   bench/cpu_variant_bench.sh MODEL.gguf [--against native|unhardened] [--cores 0-7] [--threads 8] [--rounds 3]
#
# --against native (the default): the portable code (ggml's CPU modules for
# every x86-64 level, of which ggml picks the best for this processor, as the
# package does) beside a native build (GGML_NATIVE, one CPU module compiled
# for this processor), configured and built once in build-native/.
# --against unhardened: the build tree beside the same configuration built
# without Debian's hardening flags (QUILLON_HARDENING=OFF), in
# build-unhardened/: what the hardening costs.
# A reference tree is built with llama-bench alone, with the build type of
# the build tree, on CMAKE_BUILD_PARALLEL_LEVEL jobs (all cores if unset).
# Prints prompt (pp512) and generation (tg128) speeds of each and the ratios
# build tree / reference.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"
native="${QUILLON_NATIVE_BUILD_DIR:-$root/build-native}"
model="${1:?usage: cpu_variant_bench.sh MODEL.gguf [--against native|unhardened] [--cores LIST] [--threads N] [--rounds N]}"
shift
against=native
cores="0-7"
threads=8
rounds=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --against) against="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
case "$against" in
  native)
    name=portable
    reference="$native"
    reference_options=(-DQUILLON_NATIVE_CPU=ON -DQUILLON_VULKAN=OFF)
    ;;
  unhardened)
    name=hardened
    reference="${QUILLON_UNHARDENED_BUILD_DIR:-$root/build-unhardened}"
    # The build tree's CPU code, only the hardening left out.
    native_cpu="$(sed -n 's/^QUILLON_NATIVE_CPU:BOOL=//p' "$build/CMakeCache.txt")"
    reference_options=(-DQUILLON_NATIVE_CPU="${native_cpu:-OFF}" -DQUILLON_VULKAN=OFF -DQUILLON_HARDENING=OFF)
    ;;
  *) echo "--against is native or unhardened, not $against" >&2; exit 2 ;;
esac
if [[ ! -x "$reference/bin/llama-bench" ]]; then
  cmake -S "$root" -B "$reference" -G Ninja -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" "${reference_options[@]}" \
    -DQUILLON_BUILD_TESTS=OFF -DQUILLON_FUZZ_SMOKE=OFF >/dev/null
  cmake --build "$reference" --parallel "$jobs" --target llama-bench >/dev/null
fi

identifier_dir() { ls -d "$1"/lib/*/ | head -1; }
# llama-bench looks for ggml's modules in its working directory.
run() {
  local tree="$1"
  (cd "$(identifier_dir "$tree")" &&
    taskset -c "$cores" "$tree/bin/llama-bench" -m "$model" -p 512 -n 128 -t "$threads" -r 1 -o json 2>/dev/null)
}
speed() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(" ".join(str(t["avg_ts"]) for t in d))'; }

echo "$name: $(cd "$(identifier_dir "$build")" && "$build/bin/llama-bench" --list-devices 2>/dev/null | head -3 | tr '\n' ' ')"
portable_pp=(); portable_tg=(); native_pp=(); native_tg=()
for ((round = 1; round <= rounds; round++)); do
  read -r pp tg < <(run "$build" | speed); portable_pp+=("$pp"); portable_tg+=("$tg")
  read -r pp tg < <(run "$reference" | speed); native_pp+=("$pp"); native_tg+=("$tg")
  echo "round $round: $name pp512 ${portable_pp[-1]} tg128 ${portable_tg[-1]} | $against pp512 ${native_pp[-1]} tg128 ${native_tg[-1]} t/s"
done
python3 - "$name" "$against" "${portable_pp[*]}" "${portable_tg[*]}" "${native_pp[*]}" "${native_tg[*]}" <<'PY'
import statistics, sys
name, against = sys.argv[1:3]
pp, tg, npp, ntg = ([float(x) for x in a.split()] for a in sys.argv[3:])
# On a machine shared with other work the best round of each is the one
# least disturbed; the median is shown beside it.
for test, a, b in (("pp512", pp, npp), ("tg128", tg, ntg)):
    ma, mb = statistics.median(a), statistics.median(b)
    ba, bb = max(a), max(b)
    print(f"{test}: best {name} {ba:.1f} t/s, {against} {bb:.1f} t/s, {name} / {against} {ba / bb:.3f}; "
          f"median {ma:.1f} / {mb:.1f} = {ma / mb:.3f}")
PY
