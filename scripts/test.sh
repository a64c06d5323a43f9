#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 900

scripts/build.sh build-sanitize -DRAVOLEN_SANITIZE=ON -DRAVOLEN_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -L unit --timeout 900
