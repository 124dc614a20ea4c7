#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program (needs a display).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
exec "${VENDORIA_BUILD_DIR:-$top/build}/bin/vendoria" "$@"
