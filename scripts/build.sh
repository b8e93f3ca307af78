#!/usr/bin/env bash
# Builds the program into build/ (build/morva).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVA_TESTS=OFF >/dev/null
cmake --build build --target morva
