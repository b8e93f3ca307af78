#!/usr/bin/env bash
# Installs what is missing, builds the program and the tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, gives the fuzz targets a short run, and runs
# every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install.sh

# Unbounded C string calls are not allowed in the program's sources.
if grep -rnE '\b(strcpy|strcat|sprintf|gets)[[:space:]]*\(' --include='*.cpp' --include='*.h' src/; then
  echo "unbounded string call found in src/ (use the bounded operations or snprintf)"
  exit 1
fi

# Every include runs down the layer order of docs/ARCHITECTURE.md.
scripts/check-layers.sh

# Every source is as clang-format (.clang-format) writes it.
find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror

# The manual pages are free of mandoc's warnings.
mandoc -Tlint -Wwarning man/morva.1 man/morva.rc.5

# The fuzz targets: built with clang, a short seeded run each.
scripts/fuzz-smoke.sh

# The test build also keeps the code free of shadowed names and silent
# narrowing conversions: any warning fails it.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMORVA_SANITIZE=ON -DMORVA_STRICT=ON \
  >/dev/null
cmake --build build-test

# The install puts the program and both manual pages under the prefix.
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install build-test --prefix "$prefix" >/dev/null
for f in bin/morva share/man/man1/morva.1 share/man/man5/morva.rc.5; do
  [ -f "$prefix/$f" ] || { echo "cmake --install did not install $f"; exit 1; }
done
cd build-test
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -j"$(nproc)" --output-on-failure
