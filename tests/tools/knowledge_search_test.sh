#!/usr/bin/env bash
# The corpus editor's tool, run as its users run it: questions on standard
# input, headings with document numbers on standard output; by words alone,
# then with a generated embedding model and a vector cache file.
#
# knowledge_search_test.sh SEARCH_TOOL MAKE_TINY_MODEL
set -euo pipefail

search="$1"
make_model="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

questions=$'Потерял паспорт, что делать?\nа как мне?\n'
words_only="$(printf '%s' "$questions" | "$search" 2>"$work/stderr")"
echo "$words_only"
# One block per question, each passage line "  [N] " + its first line.
[[ "$(grep -c '^? ' <<<"$words_only")" == 2 ]] || fail "two questions, two blocks"
grep -Eq '^  \[6\] ## ' <<<"$words_only" || fail "a passport question finds document 6"
grep -Fxq '  (nothing found)' <<<"$words_only" || fail "a question of short words finds nothing by words"
grep -Eq '^10 documents, [0-9]+ passages, [0-9]+ distinct terms$' "$work/stderr" || fail "the corpus summary"

explained="$(printf 'Потерял паспорт\n' | "$search" --explain 2>/dev/null)"
grep -Eq '^        паспорт -> паспорт x[0-9]+, weight [0-9.]+: [0-9.]+$' <<<"$explained" || fail "--explain shows term scores"

"$make_model" "$work/embed.gguf" >/dev/null
with_vectors="$(printf '%s' "$questions" | "$search" --embed-model "$work/embed.gguf" --vector-cache "$work/vectors.cache" 2>/dev/null)"
echo "$with_vectors"
[[ "$(grep -c '^? ' <<<"$with_vectors")" == 2 ]] || fail "two blocks with vectors"
[[ -s "$work/vectors.cache" ]] || fail "the passage vectors are kept in the cache file"
[[ "$(head -c 4 "$work/vectors.cache")" == FDEC ]] || fail "the cache file's magic"

if "$search" --vector-cache "$work/vectors.cache" </dev/null 2>/dev/null; then fail "a cache without a model is refused"; fi
if "$search" --embed-model "$work/missing.gguf" </dev/null 2>"$work/stderr"; then fail "a missing model fails"; fi
grep -Fq "load embed model ($work/missing.gguf)" "$work/stderr" || fail "the load error is shown"
echo PASS
