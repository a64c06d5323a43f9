#!/bin/sh
# Runs the page tests under an X server of their own. Usage: run_page_tests.sh DIST_DIR
set -eu
dist=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -noreset -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
while [ ! -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ]; then echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

status=0
/usr/bin/python3 "$here/test_page.py" "$dist" "$work" || status=$?
if [ "$status" -ne 0 ] && [ -f "$work/webdriver.log" ]; then
  echo "--- webdriver log ---" >&2
  tail -n 50 "$work/webdriver.log" >&2
fi
exit "$status"
