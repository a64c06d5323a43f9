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

# Any sanitizer report in the output of any test, a passing one or a child process that a test ran
# included, fails the pass. ctest keeps every test's whole output in LastTest.log; --output-on-failure
# shows only the failing ones'. Usage: sanitizer_reports LOG (a copy of a run's LastTest.log).
sanitizer_reports() {
  local log=$1
  local report='ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: ThreadSanitizer|SUMMARY: [A-Za-z]+Sanitizer'
  [[ -s $log ]] || { echo "no test output in $log" >&2; return 1; }
  grep -qE "$report" "$log" || return 0
  echo "sanitizer reports in the tests' output ($log):" >&2
  # The test that printed each report: LastTest.log opens each test's output with "N/M Testing: NAME".
  awk -v report="$report" '/^[0-9]+\/[0-9]+ Testing: / { test = $3 } $0 ~ report { print "  " test ": " $0 }' "$log" |
    head -n 40 >&2
  return 1
}

# Runs ctest with the given arguments and keeps its whole log of every test's output as LOG.
# Usage: ctest_keeping_log BUILD_DIR LOG ctest-arguments...
ctest_keeping_log() {
  local dir=$1 log=$2 status=0
  shift 2
  rm -f "$dir/Testing/Temporary/LastTest.log"
  ctest --test-dir "$dir" --output-on-failure "$@" || status=1
  cp "$dir/Testing/Temporary/LastTest.log" "$log" 2>/dev/null || : >"$log"
  return "$status"
}

address_sanitizer() {
  scripts/build.sh build-sanitize -DRAVOLEN_SANITIZE=ON -DRAVOLEN_BENCHMARKS=OFF || return 1
  local log=build-sanitize/tests.log status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest_keeping_log build-sanitize "$log" -j "$jobs" -L unit --timeout 900 || status=1
  sanitizer_reports "$log" || status=1
  return "$status"
}

fuzzing() {
  scripts/fuzz.sh 60
}

# halt_on_error: a race report ends its test, which fails. allocator_may_return_null: the start-up
# test's failed allocation must reach the application's own handler; TSan's allocator would refuse the
# size with a report of its own first. suppressions: races through GLib and GIO, which are not
# instrumented and whose locks it cannot see (see the file). The GTK/WebKit tests do not run here
# (the README says why).
thread_sanitizer() {
  scripts/build.sh build-tsan -DRAVOLEN_TSAN=ON -DRAVOLEN_BENCHMARKS=OFF || return 1
  local status=0
  local -x TSAN_OPTIONS="halt_on_error=1 allocator_may_return_null=1 suppressions=$PWD/tests/support/tsan.supp"
  ctest_keeping_log build-tsan build-tsan/tests.log -j "$jobs" -L 'unit|netns' --timeout 900 || status=1
  sanitizer_reports build-tsan/tests.log || status=1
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
