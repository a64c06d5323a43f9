#!/usr/bin/env bash
# Builds the project and runs its benchmarks one after another, as root, on a quiet machine:
#   sudo scripts/bench.sh [BUILD_DIR]          (default build; RUNS=15 sets the runs of each start-up benchmark)
# 1. assets_bench: serving the page from the asset table (Google Benchmark).
# 2. startup_bench.py: exec to load finished, the app against the floor program, in a loopback-only namespace.
# 3. first_pass_bench.py: exec to the final drawing of the app's first discovery pass with a responder that
#    answers at once, against the floor's load, in a client and server namespace pair.
# The start-up benchmarks make their own network namespaces and never run the app outside them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
runs=${RUNS:-15}

if [[ $(id -u) -ne 0 ]]; then
  echo "bench: run as root: the start-up benchmarks run the app only in network namespaces they make" >&2
  exit 1
fi

scripts/build.sh "$build_dir"

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "== assets_bench"; load
"$build_dir/bench/assets/assets_bench"

echo "== startup_bench"; load
/usr/bin/python3 bench/startup/startup_bench.py --build "$build_dir" --runs "$runs"

echo "== first_pass_bench"; load
/usr/bin/python3 bench/startup/first_pass_bench.py --build "$build_dir" --runs "$runs"
