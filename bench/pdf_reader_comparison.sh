#!/usr/bin/env bash
# Compares the two PDF libraries Debian keeps, through their own command-line
# readers on the same PDFs: poppler (pdftotext, the library the program reads
# PDFs with) and MuPDF (mutool). For each: the median time of the text of every
# page, the peak resident memory, and how much of the pages' text comes out
# (the share of the words of the text the PDF was drawn from found in order).
#
# Run: bench/pdf_reader_comparison.sh [ROUNDS]   (after the build; needs
# poppler-utils and mupdf-tools, which scripts/setup.sh installs)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"
rounds="${1:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/document_reading_bench" --repetitions=1 --write-pdfs="$work" > /dev/null

read_with() {  # reader pdf output
    case "$1" in
        poppler) pdftotext -q -enc UTF-8 "$2" "$3" ;;
        mupdf) mutool draw -q -F txt -o "$3" "$2" 2> /dev/null ;;
    esac
}

# The share of the expected words found, in order, in the output.
words_found() {
    python3 - "$1" "$2" <<'PY'
import difflib, sys
expected = open(sys.argv[1], encoding="utf-8").read().split()
got = open(sys.argv[2], encoding="utf-8", errors="replace").read().split()
matcher = difflib.SequenceMatcher(None, expected, got, autojunk=False)
print(f"{sum(b.size for b in matcher.get_matching_blocks()) / max(1, len(expected)):.4f}")
PY
}

printf '%-16s %-8s %12s %14s %12s\n' "PDF" "library" "median s" "peak memory" "words found"
for name in contract-20 contract-300; do
    for reader in poppler mupdf; do
        times=()
        for ((i = 0; i < rounds; i++)); do
            start=$(date +%s.%N)
            read_with "$reader" "$work/$name.pdf" "$work/$name.$reader.txt"
            end=$(date +%s.%N)
            times+=("$(echo "$end - $start" | bc)")
        done
        median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (rounds + 1) / 2 ))p")
        peak=$( { /usr/bin/time -f '%M' bash -c "$(declare -f read_with); read_with $reader '$work/$name.pdf' '$work/peak.txt'"; } 2>&1 | tail -1)
        found=$(words_found "$work/$name.txt" "$work/$name.$reader.txt")
        printf '%-16s %-8s %12.3f %11d KiB %12s\n' "$name.pdf" "$reader" "$median" "$peak" "$found"
    done
done
