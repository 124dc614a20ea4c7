#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those missing.
#   install-deps.sh            packages to build and run the program
#   install-deps.sh --package  the same, plus what building the .deb needs
#   install-deps.sh --test     all of the above, plus what the tests need
# Silent when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages-run.txt")
case "${1:-}" in
  --package) lists+=("$here/packages-package.txt") ;;
  --test) lists+=("$here/packages-package.txt" "$here/packages-test.txt") ;;
esac

wanted=$(grep -hv '^\s*#' "${lists[@]}" | awk 'NF {print $1}' | sort -u)
missing=()
for p in $wanted; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
# The build fetches SQLite's amalgamation with npm's own client
# (cmake/sqlite.cmake): Debian's npm where the machine has none.
command -v npm >/dev/null || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq >/dev/null
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
