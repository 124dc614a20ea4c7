#!/usr/bin/env bash
# Installs what is missing, builds the program alone (no tests, no
# benchmarks) into build-deb/ (or $VENDORIA_PACKAGE_BUILD_DIR) and makes the
# Debian package there: vendoria_<version>_amd64.deb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VENDORIA_PACKAGE_BUILD_DIR:-$top/build-deb}
"$top/scripts/install-deps.sh" --package
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENDORIA_TESTS=OFF -DVENDORIA_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
cpack -G DEB
