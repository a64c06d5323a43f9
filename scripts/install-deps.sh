#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when all are there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  clang-19 libclang-rt-19-dev llvm-19
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils webkit2gtk-driver python3 python3-selenium python3-xlib iproute2 procps
  # The Debian package's checks.
  lintian desktop-file-utils appstream
  # The Windows cross build and its tests under Wine.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 googletest dpkg-dev util-linux
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exec "$(dirname "$0")/fetch-windows-sources.sh"
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

exec "$(dirname "$0")/fetch-windows-sources.sh"
