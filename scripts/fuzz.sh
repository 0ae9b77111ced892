#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/, which scripts/build.sh builds with
# clang into build/fuzz.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [TARGET...]
#       long runs: each target (all by default) for N seconds (300), N at a
#       time (4). What a run finds is kept in build/fuzz-corpus/TARGET, which
#       starts from fuzz/seeds/TARGET and grows from run to run; an input that
#       fails is saved in build/fuzz-findings/TARGET/. Prints, per target, the
#       executions, the time and what was found.
#   scripts/fuzz.sh --smoke TARGET
#       a few seconds (QUILLON_FUZZ_SMOKE_SECONDS, 3) from the seeds alone,
#       in a corpus that is thrown away; CTest runs this for every target.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"
bin="$build/fuzz/fuzz"

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

seconds=300
jobs=4
smoke=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) [[ $# -ge 2 ]] || usage; seconds="$2"; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || usage; jobs="$2"; shift 2 ;;
    --smoke) smoke=1; shift ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [[ ! -d "$bin" ]]; then
  echo "fuzz.sh: no fuzz targets in $bin; build them with scripts/build.sh (clang is needed)" >&2
  exit 1
fi
if ((${#targets[@]} == 0)); then
  for file in "$bin"/*_fuzz; do
    name="$(basename "$file")"
    targets+=("${name%_fuzz}")
  done
fi

# The dictionary of each target: JSON for the record and message readers,
# tricky text for the text helpers, the chat markers where those matter.
dictionary_for() {
  case "$1" in
    records|tier_preference|profile|manifest|source_record|bridge_message|command_args) echo json ;;
    split_terms|unicode_text|passages|utf8_stream_decoder) echo text ;;
    profile_cleaning|search_queries) echo markers ;;
    vector_cache) echo vector_cache ;;
  esac
}

# run_target NAME SECONDS CORPUS FINDINGS LOG: one libFuzzer run; its status.
run_target() {
  local name="$1" time="$2" corpus="$3" findings="$4" log="$5"
  local binary="$bin/${name}_fuzz"
  [[ -x "$binary" ]] || { echo "fuzz.sh: no target $name ($binary)" >&2; return 1; }
  local options=(-max_total_time="$time" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$findings/")
  local dictionary
  dictionary="$(dictionary_for "$name")"
  [[ -n "$dictionary" ]] && options+=(-dict="$root/fuzz/dictionaries/$dictionary.dict")
  mkdir -p "$corpus" "$findings"
  "$binary" "${options[@]}" "$corpus" "$root/fuzz/seeds/$name" >"$log" 2>&1
}

# What a log says was found: the first report of a failure, or "nothing".
finding_in() {
  local line
  line="$(grep -m1 -E 'invariant failed|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY: ' "$1" || true)"
  echo "${line:-nothing}"
}

if ((smoke)); then
  [[ ${#targets[@]} -eq 1 ]] || usage
  name="${targets[0]}"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  status=0
  run_target "$name" "${QUILLON_FUZZ_SMOKE_SECONDS:-3}" "$work/corpus" "$build/fuzz-findings/$name" "$work/log" ||
    status=$?
  grep -E '^(INFO: seed corpus|#[0-9]+ +DONE|stat::number_of_executed_units|Done )' "$work/log" || true
  if ((status != 0)); then
    tail -n 40 "$work/log"
    echo "fuzz target $name failed: $(finding_in "$work/log")"
  fi
  exit "$status"
fi

logs="$build/fuzz-logs"
mkdir -p "$logs"
echo "running ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
running=0
for name in "${targets[@]}"; do
  (
    start=$(date +%s)
    run_target "$name" "$seconds" "$build/fuzz-corpus/$name" "$build/fuzz-findings/$name" "$logs/$name.log" || true
    echo $(( $(date +%s) - start )) > "$logs/$name.seconds"
  ) &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%-22s %14s %8s  %s\n' target executions seconds found
failed=0
for name in "${targets[@]}"; do
  runs="$(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$logs/$name.log" | grep -oE '[0-9]+$' || echo '?')"
  found="$(finding_in "$logs/$name.log")"
  [[ "$found" == nothing ]] || failed=1
  printf '%-22s %14s %8s  %s\n' "$name" "$runs" "$(cat "$logs/$name.seconds")" "$found"
done
echo "logs in $logs; failing inputs, if any, in $build/fuzz-findings/"
exit "$failed"
