#!/usr/bin/env bash
# Starts the CUPS scheduler for the printer tests when it is not running yet.
# The tests add and remove their own raw queues. The scheduler refuses
# request bodies over 4 MiB, so that a test can make a document fail halfway.
set -euo pipefail
body_limit=4m
running() { lpstat -r 2>/dev/null | grep -q "is running"; }
limited() { grep -qx "LimitRequestBody $body_limit" /etc/cups/cupsd.conf; }
if ! running; then
  mkdir -p /run/cups
  cupsd
  for _ in $(seq 1 50); do
    running && break
    sleep 0.2
  done
  if ! running; then
    echo "cups.sh: the CUPS scheduler did not start" >&2
    exit 1
  fi
fi
if ! limited; then
  # The scheduler rereads its configuration in place.
  cupsctl "LimitRequestBody=$body_limit"
  for _ in $(seq 1 50); do
    running && break
    sleep 0.2
  done
fi
