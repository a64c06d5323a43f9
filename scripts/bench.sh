#!/usr/bin/env bash
# Builds the project and runs its benchmarks one after another, as root, on a quiet machine:
#   sudo scripts/bench.sh [BUILD_DIR]          (default build; RUNS=15 sets the runs of each start-up benchmark)
# 1. assets_bench: serving the page from the asset table (Google Benchmark).
# 2. startup_bench.py: exec to load finished, the app against the floor program, in a loopback-only namespace.
# 3. first_pass_bench.py: exec to the final drawing of the app's first discovery pass with a responder that
#    answers at once, against the floor's load, in a client and server namespace pair.
# 4. page_calls_bench.py: in the live page under WebKitWebDriver, a bridge call against a fetch of the page's own
#    scheme, a discovery call against that floor plus a native UDP round trip, and the time-out's precision.
# Every benchmark compares against its floor in the same run and ends with its figure, target and met/missed.
# NICE=-10 (the default) runs the measured programs at that niceness; the load average is shown before each.
# The benchmarks make their own network namespaces and never run the app outside them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
runs=${RUNS:-15}
nice=${NICE:--10}

if [[ $(id -u) -ne 0 ]]; then
  echo "bench: run as root: the start-up benchmarks run the app only in network namespaces they make" >&2
  exit 1
fi

scripts/build.sh "$build_dir"

load() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "== assets_bench"; load
"$build_dir/bench/assets/assets_bench"

echo "== startup_bench"; load
/usr/bin/python3 bench/startup/startup_bench.py --build "$build_dir" --runs "$runs" --nice "$nice"

echo "== first_pass_bench"; load
/usr/bin/python3 bench/startup/first_pass_bench.py --build "$build_dir" --runs "$runs" --nice "$nice"

for measure in bridge discovery timeout; do
  echo "== page_calls_bench --measure $measure"; load
  /usr/bin/python3 bench/page_calls/page_calls_bench.py --build "$build_dir" --measure "$measure" --nice "$nice"
done
