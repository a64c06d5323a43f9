#!/usr/bin/env bash
# Unpacks the sources that the Windows cross build compiles itself: Brotli's decoder, from Debian's own
# source package (Debian ships no MinGW build of it). Does nothing when they are there.
set -euo pipefail
target=/usr/local/src/ravolen-windows/brotli
[ -f "$target/c/include/brotli/decode.h" ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Source entries for the archives this machine already uses, so no other archive is named.
sources=/etc/apt/sources.list.d/ravolen-deb-src.sources
if [ ! -f "$sources" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | "${sudo[@]}" tee "$sources" >/dev/null
  "${sudo[@]}" apt-get update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The release's own version: the security suite's pool does not always carry the source.
(cd "$work" && apt-get source -q brotli/bookworm)
"${sudo[@]}" mkdir -p "$(dirname "$target")"
"${sudo[@]}" rm -rf "$target"
"${sudo[@]}" cp -a "$work"/brotli-*/ "$target"
