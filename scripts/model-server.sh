#!/usr/bin/env bash
# Lays out GGUF model files as the application expects to find them on a
# model server, writes "model-manifest.json" with their SHA-256, and can serve
# the folder on loopback. For users who host their own models.
#
#   scripts/model-server.sh DIR [--small FILE] [--medium FILE] [--embed FILE]
#                               [--name-small NAME] [--name-medium NAME] [--name-embed NAME]
#                               [--serve [PORT]]
#
# Files keep the server's default names ("main-s.gguf", "main-m.gguf",
# "embed.gguf") unless another name is given; names may hold only ASCII
# letters, digits, '-', '.' and '_' and must end in ".gguf". Entries for
# models not given are left out of the manifest. Then point the application
# at the folder:
#
#   QUILLON_MODEL_SERVER_URL=http://127.0.0.1:PORT/ scripts/run.sh
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[[ $# -ge 1 ]] || usage
dir="$1"; shift
declare -A file=() name=([small]=main-s.gguf [medium]=main-m.gguf [embed]=embed.gguf)
serve_port=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --small|--medium|--embed) [[ $# -ge 2 ]] || usage; file[${1#--}]="$2"; shift 2 ;;
    --name-small|--name-medium|--name-embed) [[ $# -ge 2 ]] || usage; name[${1#--name-}]="$2"; shift 2 ;;
    --serve) serve_port="8765"; shift
             if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then serve_port="$1"; shift; fi ;;
    *) usage ;;
  esac
done

valid_name() { [[ ${#1} -gt 5 && "$1" == *.gguf && "$1" =~ ^[A-Za-z0-9._-]+$ ]]; }

mkdir -p "$dir"
entries=()
for model in small medium embed; do
  [[ -n "${file[$model]:-}" ]] || continue
  source_file="${file[$model]}"
  target="${name[$model]}"
  valid_name "$target" || { echo "model-server.sh: invalid file name for $model: $target" >&2; exit 1; }
  [[ -f "$source_file" ]] || { echo "model-server.sh: no such file: $source_file" >&2; exit 1; }
  # A hard link costs no space; across file systems the file is copied.
  ln -f "$source_file" "$dir/$target" 2>/dev/null || cp -f "$source_file" "$dir/$target"
  hash="$(sha256sum "$dir/$target" | cut -d' ' -f1)"
  # Names and hashes need no JSON escaping: both are checked to be plain ASCII.
  entries+=("\"$model\":\"$target\"" "\"$model-h\":\"$hash\"")
  echo "$model: $target $hash"
done
(IFS=,; printf '{%s}\n' "${entries[*]}") > "$dir/model-manifest.json.tmp"
mv -f "$dir/model-manifest.json.tmp" "$dir/model-manifest.json"
echo "wrote $dir/model-manifest.json"

if [[ -n "$serve_port" ]]; then
  echo "serving $dir at http://127.0.0.1:$serve_port/ (Ctrl-C stops)"
  echo "run the application with: QUILLON_MODEL_SERVER_URL=http://127.0.0.1:$serve_port/ scripts/run.sh"
  exec python3 -m http.server "$serve_port" --bind 127.0.0.1 --directory "$dir"
fi
