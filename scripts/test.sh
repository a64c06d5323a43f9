#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the Windows cross tree and runs its tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

scripts/build.sh build-sanitize -DRAVOLEN_SANITIZE=ON -DRAVOLEN_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L unit --timeout 900

# The Windows build: cross-compiled with MinGW-w64, its tests run under Wine (the netns ones as root).
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-windows -j "$jobs"
windows_status=0
ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 900 | tee build-windows/ctest.log \
  || windows_status=$?
summary=$(grep -E '^[0-9]+% tests passed' build-windows/ctest.log || true)
echo "Windows tests under Wine: ${summary:-none ran}"
exit "$windows_status"
