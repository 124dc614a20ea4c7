#!/usr/bin/env bash
# Starts the CUPS scheduler for the printer tests when it is not running yet.
# The tests add and remove their own raw queues.
set -euo pipefail
running() { lpstat -r 2>/dev/null | grep -q "is running"; }
if running; then
  exit 0
fi
mkdir -p /run/cups
cupsd
for _ in $(seq 1 50); do
  if running; then
    exit 0
  fi
  sleep 0.2
done
echo "cups.sh: the CUPS scheduler did not start" >&2
exit 1
