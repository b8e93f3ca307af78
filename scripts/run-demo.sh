#!/usr/bin/env bash
# Installs what is missing, builds, and starts the reader on a scratch copy of
# the demo home, so the demo in the repository never changes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install.sh"
"$root/scripts/build.sh"
scratch="$(mktemp -d /tmp/morva-demo.XXXXXX)"
cp -r "$root/demo/." "$scratch/"
cd "$scratch"
echo "Demo home: $scratch"
MORVA="$scratch" HOME="$scratch" exec "$root/build/morva"
