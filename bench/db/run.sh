#!/usr/bin/env bash
# Builds and runs the database benchmark: bash bench/db/run.sh [--rows N] [--runs R]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${VENDORIA_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target db_bench
exec "$build/bench/db/db_bench" "$@"
