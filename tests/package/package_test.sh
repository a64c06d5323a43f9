#!/bin/bash
# Checks the Debian package that `cmake --build BUILD --target package` made: lintian with no errors, and
# desktop-file-validate and appstreamcli on the files inside it; then, as root, installs it with apt-get,
# starts the installed program (installed_app_test.sh) and purges the package again.
# Usage: package_test.sh [BUILD_DIR]   (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")

deb=$build/$(cat "$build/bundle/package-file")
[[ -f $deb ]] || { echo "package_test: no package $deb; build the 'package' target first" >&2; exit 1; }
package=$(dpkg-deb -f "$deb" Package)
echo "package_test: $deb"

lintian --allow-root --display-info --fail-on error "$deb"

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
entries=("$contents"/usr/share/applications/*.desktop)
[[ ${#entries[@]} -eq 1 && -f ${entries[0]} ]] || { echo "package_test: not one desktop entry in the package" >&2; exit 1; }
desktop-file-validate "${entries[0]}"
appstreamcli validate --no-net "$contents"/usr/share/metainfo/*.metainfo.xml

if [[ $(id -u) -ne 0 ]]; then
  echo "package_test: not root, so the package is not installed and started" >&2
  exit 0
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
  echo "package_test: $package is installed already; it is replaced now and purged at the end" >&2
fi
installed=0
remove() {
  local status=$?
  if [[ $installed -eq 1 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null || status=1
    if [[ -e /usr/bin/$package ]]; then
      echo "package_test: /usr/bin/$package is still there after the purge" >&2
      status=1
    fi
  fi
  rm -rf "$contents"
  exit "$status"
}
trap remove EXIT
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb"
"$here/installed_app_test.sh" "/usr/share/applications/$(basename "${entries[0]}")"
