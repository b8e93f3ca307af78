#!/usr/bin/env bash
# Fails when a file under src/ includes a folder that is not below its own in
# the layer order (docs/ARCHITECTURE.md). Folders on one level (ops and send)
# do not include each other. Usage: check-layers.sh [source tree, default src/]
set -euo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

# Lowest first; the folders of one level are separated by commas.
levels=(support platform console config services dates mailbox address viewer editor ops,send core)

declare -A level_of
for i in "${!levels[@]}"; do
  IFS=, read -ra folders <<<"${levels[$i]}"
  for folder in "${folders[@]}"; do level_of[$folder]=$i; done
done

status=0
complain() {
  echo "$1"
  status=1
}

for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  [[ -n "${level_of[$folder]:-}" ]] || complain "src/$folder/: not in the layer order"
done

while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  if [[ "$rel" == */* ]]; then
    folder="${rel%%/*}"
    [[ -n "${level_of[$folder]:-}" ]] || continue  # already reported above
    own=${level_of[$folder]}
  else
    folder=""
    own=${#levels[@]}  # the entry point sits above every folder
  fi
  while IFS= read -r line; do
    number="${line%%:*}"
    target="$(sed -E 's/^[0-9]+:#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")"
    if [[ "$target" != */* ]]; then
      [[ -n "$folder" ]] || complain "src/$rel:$number: includes \"$target\" outside any folder"
      continue
    fi
    used="${target%%/*}"
    if [[ -z "${level_of[$used]:-}" ]]; then
      complain "src/$rel:$number: includes \"$target\", which is not in the layer order"
    elif [[ "$used" != "$folder" ]] && ((level_of[$used] >= own)); then
      complain "src/$rel:$number: $folder/ may not include $used/ (\"$target\")"
    fi
  done < <(grep -nE '^#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if ((status == 0)); then echo "layer order kept"; fi
exit "$status"
