#!/usr/bin/env bash
# The portable compute code against code built for this machine alone:
# llama-bench of the build tree (ggml's CPU modules for every x86-64 level,
# of which ggml picks the best for this processor, as the package does)
# beside llama-bench of a native build (GGML_NATIVE, one CPU module compiled
# for this processor), on the same model and cores, the two runs alternated so
# that a change of load on a shared machine weighs on both.
#
#   bench/cpu_variant_bench.sh MODEL.gguf [--cores 0-7] [--threads 8] [--rounds 3]
#
# The native tree is configured and built once in build-native/ (llama-bench
# alone), with the build type of the portable tree. Prints prompt (pp512) and
# generation (tg128) speeds of each and the ratios portable / native.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"
native="${QUILLON_NATIVE_BUILD_DIR:-$root/build-native}"
model="${1:?usage: cpu_variant_bench.sh MODEL.gguf [--cores LIST] [--threads N] [--rounds N]}"
shift
cores="0-7"
threads=8
rounds=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
if [[ ! -x "$native/bin/llama-bench" ]]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" -DQUILLON_NATIVE_CPU=ON \
    -DQUILLON_VULKAN=OFF -DQUILLON_BUILD_TESTS=OFF -DQUILLON_FUZZ_SMOKE=OFF >/dev/null
  cmake --build "$native" --parallel "$(nproc)" --target llama-bench >/dev/null
fi

identifier_dir() { ls -d "$1"/lib/*/ | head -1; }
# llama-bench looks for ggml's modules in its working directory.
run() {
  local tree="$1"
  (cd "$(identifier_dir "$tree")" &&
    taskset -c "$cores" "$tree/bin/llama-bench" -m "$model" -p 512 -n 128 -t "$threads" -r 1 -o json 2>/dev/null)
}
speed() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(" ".join(str(t["avg_ts"]) for t in d))'; }

echo "portable: $(cd "$(identifier_dir "$build")" && "$build/bin/llama-bench" --list-devices 2>/dev/null | head -3 | tr '\n' ' ')"
portable_pp=(); portable_tg=(); native_pp=(); native_tg=()
for ((round = 1; round <= rounds; round++)); do
  read -r pp tg < <(run "$build" | speed); portable_pp+=("$pp"); portable_tg+=("$tg")
  read -r pp tg < <(run "$native" | speed); native_pp+=("$pp"); native_tg+=("$tg")
  echo "round $round: portable pp512 ${portable_pp[-1]} tg128 ${portable_tg[-1]} | native pp512 ${native_pp[-1]} tg128 ${native_tg[-1]} t/s"
done
python3 - "${portable_pp[*]}" "${portable_tg[*]}" "${native_pp[*]}" "${native_tg[*]}" <<'PY'
import statistics, sys
pp, tg, npp, ntg = ([float(x) for x in a.split()] for a in sys.argv[1:])
# On a machine shared with other work the best round of each is the one
# least disturbed; the median is shown beside it.
for name, a, b in (("pp512", pp, npp), ("tg128", tg, ntg)):
    ma, mb = statistics.median(a), statistics.median(b)
    ba, bb = max(a), max(b)
    print(f"{name}: best portable {ba:.1f} t/s, native {bb:.1f} t/s, portable / native {ba / bb:.3f}; "
          f"median {ma:.1f} / {mb:.1f} = {ma / mb:.3f}")
PY
