#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests use, and runs
# every test. Tests labelled "display" get a virtual X server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" --test
"$top/scripts/build.sh"
for s in "$top"/scripts/test-services/*.sh; do
  [ -e "$s" ] && bash "$s"
done
cd "${VENDORIA_BUILD_DIR:-$top/build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j"$(nproc)" "$@"
