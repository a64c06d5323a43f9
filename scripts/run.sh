#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the application under a virtual X display (Xvfb)."
  exec 3>"$(mktemp)"
  display_file=$(readlink /proc/self/fd/3)
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$display_file")"
  echo "Virtual display $DISPLAY is running; close the window or press Ctrl+C to end."
  build/ravolen
  exit $?
fi
exec build/ravolen
