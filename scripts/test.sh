#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, every fuzz harness for a minute, the unit and
# network-namespace tests under ThreadSanitizer, and the Windows cross tree's tests under Wine.
# Every pass runs; the script fails if any of them failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
failed=()

all_tests() {
  scripts/build.sh build &&
    ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900
}

address_sanitizer() {
  scripts/build.sh build-sanitize -DRAVOLEN_SANITIZE=ON -DRAVOLEN_BENCHMARKS=OFF &&
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L unit --timeout 900
}

fuzzing() {
  scripts/fuzz.sh 60
}

# halt_on_error: a race report ends its test, which fails. allocator_may_return_null: the start-up
# test's failed allocation must reach the application's own handler; TSan's allocator would refuse the
# size with a report of its own first.
thread_sanitizer() {
  scripts/build.sh build-tsan -DRAVOLEN_TSAN=ON -DRAVOLEN_BENCHMARKS=OFF || return 1
  local log=build-tsan/ctest.log status=0
  TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'unit|netns' --timeout 900 2>&1 |
    tee "$log" || status=1
  # A report in a child process that a test ran need not fail that test.
  if grep -q "WARNING: ThreadSanitizer" "$log"; then
    echo "ThreadSanitizer reported a problem; see $log" >&2
    status=1
  fi
  return "$status"
}

# The Windows build: cross-compiled with MinGW-w64, its tests run under Wine (the netns ones as root).
windows_cross() {
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake &&
    cmake --build build-windows -j "$jobs" || return 1
  local status=0
  ctest --test-dir build-windows --output-on-failure -j "$jobs" --timeout 900 | tee build-windows/ctest.log ||
    status=1
  local summary
  summary=$(grep -E '^[0-9]+% tests passed' build-windows/ctest.log || true)
  echo "Windows tests under Wine: ${summary:-none ran}"
  return "$status"
}

# The Debian package: built, checked (lintian, desktop entry, metainfo), installed, started from /usr/bin
# in a network namespace of its own, and purged.
debian_package() {
  cmake --build build -j "$jobs" --target package && tests/package/package_test.sh build
}

for pass in all_tests address_sanitizer fuzzing windows_cross thread_sanitizer debian_package; do
  "$pass" || failed+=("$pass")
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "test.sh: failed passes: ${failed[*]}" >&2
  exit 1
fi
