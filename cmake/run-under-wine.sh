#!/bin/bash
# Runs a Windows program under Wine, headless, with a Wine prefix of its own inside the build tree.
# Usage: run-under-wine.sh PROGRAM.exe [ARGS...]; the exit status is the program's.
# RAVOLEN_WINEPREFIX picks another prefix (the namespace tests use one per network namespace).
set -euo pipefail

program=$1
shift
build_dir=$(cd "$(dirname "$program")" && while [[ ! -f CMakeCache.txt && $PWD != / ]]; do cd ..; done; pwd)
export WINEPREFIX=${RAVOLEN_WINEPREFIX:-$build_dir/wineprefix}
export WINEDEBUG=-all
# No Mono and no Gecko: Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Wine's background services (services.exe, winedevice.exe...) start with the first program of a server
# and inherit its streams: a caller that reads our output through a pipe (ctest) would then wait for them
# to end. So the server and wineboot, which starts the services, run here with their streams on
# /dev/null, and the program comes after them. The lock makes concurrent tests share one server and one
# prefix; neither the server nor the services may inherit it, or they would hold it while they run.
mkdir -p "$WINEPREFIX"
(
  flock 9
  # Stays up for a minute after its last program, so a run of tests pays the start-up once.
  # When a server already runs for this prefix, this one exits at once.
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&- || true
  # Creates the prefix on the first run; afterwards it returns at once.
  wine wineboot </dev/null >/dev/null 2>&1 9>&-
) 9>"$WINEPREFIX.lock"

exec wine "$program" "$@"
