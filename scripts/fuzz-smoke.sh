#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a short, seeded run, so
# that they keep building and the parsers meet fresh junk on every test run.
# Each target has a dictionary of its format's tokens, fuzz/NAME.dict.
# A longer search: scripts/fuzz-smoke.sh SECONDS (each target runs that long).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-}"
CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DMORVA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build-fuzz" >/dev/null
work="$(mktemp -d /tmp/morva-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
for src in "$root"/fuzz/*.cpp; do
  name="$(basename "$src" .cpp)"
  runs=20000
  case "$name" in
    reader_fuzz | header_line_fuzz) runs=2000 ;;  # each run writes and reads files
  esac
  if [ -n "$seconds" ]; then
    limit=(-max_total_time="$seconds")
  else
    limit=(-runs="$runs" -seed=1)
  fi
  dict="$root/fuzz/$name.dict"
  if [ ! -f "$dict" ]; then
    echo "fuzz: $name has no dictionary $dict"
    exit 1
  fi
  echo "fuzz: $name ${limit[*]}"
  "$root/build-fuzz/$name" "${limit[@]}" -max_len=4096 -dict="$dict" 2>"$work/$name.log" || {
    tail -40 "$work/$name.log"
    exit 1
  }
done

# A harness that keeps something of every run runs out of memory in a long
# search. The fastest target runs long enough for that to show; the
# sanitizer's own store of freed blocks is kept small so as not to count.
echo "fuzz: tz_fuzz within 128 MB over 2000000 runs"
ASAN_OPTIONS=quarantine_size_mb=8 "$root/build-fuzz/tz_fuzz" -runs=2000000 -seed=1 -max_len=4096 \
  -rss_limit_mb=128 -dict="$root/fuzz/tz_fuzz.dict" 2>"$work/tz_memory.log" || {
  tail -40 "$work/tz_memory.log"
  exit 1
}
echo "fuzz: every target ran clean"
