#!/bin/bash
# Starts the installed application as its desktop entry would and checks that it runs on what it carries:
# its window opens with the entry's StartupWMClass, its page loads and reaches the bridge, and none of its
# processes maps a file of the source tree. It runs in a network namespace of its own that has nothing but
# loopback (the page's broadcast probe cannot leave it), under an X server of its own, from an empty
# working folder with a fresh HOME and no inherited environment.
# Usage, as root: installed_app_test.sh DESKTOP_ENTRY   (e.g. /usr/share/applications/<id>.desktop)
set -euo pipefail

fail() {
  echo "installed_app_test: $*" >&2
  exit 1
}

source_tree=$(cd "$(dirname "$0")/../.." && pwd)

if [[ ${1:-} != --inside ]]; then
  entry=${1:?usage: installed_app_test.sh DESKTOP_ENTRY}
  [[ -f $entry ]] || fail "no desktop entry $entry"
  [[ $(id -u) -eq 0 ]] || fail "run as root: the application may only start in a network namespace made for it"
  namespace=ravolen-package-$$
  ip netns delete "$namespace" 2>/dev/null || true
  ip netns add "$namespace"
  trap 'ip netns delete "$namespace"' EXIT
  ip -n "$namespace" link set lo up
  status=0
  ip netns exec "$namespace" bash "$0" --inside "$entry" || status=$?
  exit "$status"
fi

entry=$2
# "ip netns exec" mounts the namespace's own /sys, so this lists the namespace's interfaces.
[[ $(ls /sys/class/net) == lo ]] || fail "refusing to run: this namespace has more than loopback"

entry_value() { sed -n "s/^$1=//p" "$entry" | head -1; }
command=$(entry_value Exec)
wm_class=$(entry_value StartupWMClass)
[[ -n $command && -n $wm_class ]] || fail "$entry lacks Exec or StartupWMClass"
program=$(PATH=/usr/local/bin:/usr/bin:/bin command -v "$command") || fail "Exec=$command is not on the PATH"

scratch=$(mktemp -d /tmp/ravolen-installed-XXXXXX)
mkdir "$scratch/home" "$scratch/cwd"
app_pid=
xvfb_pid=
cleanup() {
  local status=$?
  set +e
  # The app's own process group (setsid below): the UI process and the web processes it started.
  if [[ -n $app_pid ]]; then
    kill -TERM -- "-$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

# A display number that no other of our X servers holds: the lock files are those of tests/support/xdisplay.py.
# Why not -displayfd alone: servers in two namespaces would both pick :0 and share one socket file.
display=
for number in $(seq 400 999); do
  exec 9>"/tmp/ravolen-e2e-display-$number.lock"
  if flock -n 9 && [[ ! -e /tmp/.X11-unix/X$number && ! -e /tmp/.X$number-lock ]]; then
    display=$number
    break
  fi
  exec 9>&-
done
[[ -n $display ]] || fail "no free display number"
Xvfb ":$display" -noreset -nolisten tcp -screen 0 1920x1080x24 -displayfd 8 8>"$scratch/display" 2>"$scratch/xvfb.log" 9>&- &
xvfb_pid=$!
for _ in $(seq 200); do
  [[ -s $scratch/display ]] && break
  sleep 0.05
done
[[ -s $scratch/display ]] || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
export DISPLAY=":$display"

# Nothing inherited: no XDG folders, library path or GTK module of the calling shell.
(cd "$scratch/cwd" && exec env -i PATH=/usr/bin:/bin HOME="$scratch/home" DISPLAY="$DISPLAY" WEBVIEW_STARTUP_TRACE=1 \
  setsid "$program" >"$scratch/stdout" 2>"$scratch/stderr" 9>&-) &
app_pid=$!

# Waits up to 30 s for COMMAND to succeed while the app runs.
wait_for() {
  for _ in $(seq 300); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "$program ended early:$(printf '\n  %s' "$(tail -20 "$scratch/stderr")")"
    sleep 0.1
  done
  return 1
}
loaded() { grep -q "^startup-trace: load-finished [0-9]* app://localhost/$" "$scratch/stderr"; }
wait_for loaded || fail "the page did not finish loading:$(printf '\n  %s' "$(tail -20 "$scratch/stderr")")"
# The page's first bridge calls read (and on a first start create) the settings file in the fresh HOME.
settings_read() { cat "$scratch/stdout" "$scratch/stderr" | grep -q "Config file content:"; }
wait_for settings_read || fail "the page did not read its settings through the bridge"
[[ -f $scratch/home/.local/share/Ravolen/config.json ]] || fail "no settings file in the fresh HOME"

# The app's top-level window: the one whose _NET_WM_PID is the UI process.
our_window() {
  local id
  for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $app_pid"; then
      window=$id
      return 0
    fi
  done
  return 1
}
window=
wait_for our_window || fail "no window of process $app_pid"
viewable() { xwininfo -id "$window" | grep -q "Map State: IsViewable"; }
wait_for viewable || fail "the window never became viewable"
wm_class_property=$(xprop -id "$window" WM_CLASS)
class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$wm_class_property")
[[ $class == "$wm_class" ]] || fail "the window's class is '$class', the desktop entry's StartupWMClass '$wm_class'"
title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[[ $title == "$(entry_value Name)" ]] || fail "the window's title is '$title', the desktop entry's Name '$(entry_value Name)'"

[[ $(readlink "/proc/$app_pid/exe") == "$program" ]] || fail "process $app_pid runs $(readlink "/proc/$app_pid/exe")"
for pid in $(pgrep -g "$app_pid"); do
  if grep -qF "$source_tree/" "/proc/$pid/maps" 2>/dev/null; then
    fail "process $pid ($(cat "/proc/$pid/comm")) maps files of $source_tree: $(grep -F "$source_tree/" "/proc/$pid/maps" | head -3)"
  fi
done
echo "installed_app_test: $program opened window $window ($wm_class_property, title \"$title\") and loaded" \
  "its page; processes: $(pgrep -g "$app_pid" | xargs -r -I{} cat /proc/{}/comm | tr '\n' ' ')"
