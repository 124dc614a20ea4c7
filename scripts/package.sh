#!/usr/bin/env bash
# Installs what is missing, builds the program alone (no tests, no
# benchmarks) into build-deb/ (or $VENDORIA_PACKAGE_BUILD_DIR) and makes the
# Debian package there: vendoria_<version>-<revision>_amd64.deb, where the
# revision is the number of commits of the history. The same commit gives the
# same bytes wherever the clone lies: the build folders are mapped out of the
# binaries and the package's times are the last commit's. Arguments go to
# CMake, e.g. -DVENDORIA_PACKAGE_REVISION=N.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VENDORIA_PACKAGE_BUILD_DIR:-$top/build-deb}
"$top/scripts/install-deps.sh" --package
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVENDORIA_TESTS=OFF -DVENDORIA_BENCH=OFF -DVENDORIA_MAP_BUILD_PATHS=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build"
cpack -G DEB
