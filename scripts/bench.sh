#!/usr/bin/env bash
# Builds the project and runs its benchmarks one after another, as root, on a quiet machine:
#   sudo scripts/bench.sh [BUILD_DIR]          (default build; RUNS=15 sets the runs of each start-up benchmark)
# 1. assets_bench: serving the page from the asset table (Google Benchmark).
# 2. startup_bench.py: exec to load finished, the app against the floor program, in a loopback-only namespace.
# 3. first_pass_bench.py: exec to the final drawing of the app's first discovery pass with a responder that
#    answers at once, against the floor's load, in a client and server namespace pair.
# 4. page_calls_bench.py: in the live page under WebKitWebDriver, a bridge call against the same POST answered at
#    once by a minimal program (bridge_floor), a discovery call against a fetch of the page's own scheme plus a
#    native UDP round trip, and the time-out's precision.
# 5. hostile_body_bench.py: a 20 MB hostile body to an unknown command against a 20 MB file write, and a server
#    page's refused 512 MiB body: the UI process's peak.
# 6. large_write_bench.py: the longest wait of small calls while the embedded page writes 768 MiB.
# 7. fifo_settings_bench.py: an unrelated bridge call with config.json a FIFO against a plain file.
# 8. bridge_soak.py: 10,000 mixed bridge calls and 1,000 overlapping discovery calls; descriptors and memory.
# 9. traps_bench.py: one key to the list page from a server's page that holds the window; heap bombs' peak.
# Every benchmark compares against its floor in the same run and ends with its figure, target and met/missed.
# NICE=-10 (the default) runs the measured programs at that niceness; the load average is shown before each.
# The start-up benchmarks make their own network namespaces and never run the app outside them; the
# others run inside the test network that tests/support/test_network.sh builds.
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

in_test_network() { RAVOLEN_BINARY_DIR=$(realpath "$build_dir") bash tests/support/test_network.sh /usr/bin/python3 "$@"; }

echo "== hostile_body_bench"; load
in_test_network bench/bridge/hostile_body_bench.py --runs 5

echo "== large_write_bench"; load
in_test_network bench/bridge/large_write_bench.py --runs 3

echo "== fifo_settings_bench"; load
in_test_network bench/bridge/fifo_settings_bench.py

echo "== bridge_soak"; load
in_test_network tests/soak/bridge_soak.py

echo "== traps_bench"; load
in_test_network bench/window/traps_bench.py --runs 5
