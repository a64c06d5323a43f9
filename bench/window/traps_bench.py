#!/usr/bin/python3
"""Trap benchmark: how soon one key brings the list page back from a server's page that holds the window, and
how far a heap bomb gets.

Run as root inside the test network (the app probes the LAN when its page loads):

    cmake --build build --target ravolen
    RAVOLEN_BINARY_DIR=$PWD/build bash tests/support/test_network.sh \\
        /usr/bin/python3 bench/window/traps_bench.py --runs 5

Each run starts the app afresh under WebKitWebDriver and follows slot 1 to a trap page served from the test
network (tests/e2e/trap_site.py): a page looping on alert() with a dialog on screen (Alt+Left), one that made
1000 history entries (Alt+Home), and an endless script (Alt+Left, which must end its web process). The figure
is the time from the key (sent through XTest) to the list page's start-up pass logging its settings again.
Then two heap bombs, one that never returns to its event loop and one that does: no key; the figures are the
peak resident size of the application's web processes and the time until the list page's pass runs again.
Targets: the list page back within 1 s of the key from every trap; every bomb ended below the memory limit.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from trap_site import TrapSite, trap_window  # noqa: E402

TRAPS = [("/alert-loop", ("Alt_L", "Left")), ("/history-flood", ("Alt_L", "Home")),
         ("/endless-script", ("Alt_L", "Left"))]
BOMBS = ["/heap-bomb", "/heap-bomb-yielding"]
TARGET_SECONDS = 1.0
MEMORY_LIMIT_MIB = 2048  # framework/src/gtk/page_traps.cpp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    harness.require_test_network()
    back = {path: [] for path, _ in TRAPS}
    bombs = {}
    with harness.virtual_display(), TrapSite() as site:
        for run in range(args.runs):
            for path, keys in TRAPS:
                with trap_window(site) as window:
                    window.visit(path)
                    time.sleep(0.5)  # the trap holds the window by now
                    seconds = window.press_and_time_home(*keys)
                back[path].append(seconds)
                print(f"run {run + 1}: {path} {'+'.join(keys)}: list page back after {seconds:.3f} s", flush=True)
        for path in BOMBS:
            with trap_window(site) as window:
                window.visit(path)
                bombs[path] = window.wait_home_watching_memory()
                ended = "; ".join(window.ended_web_processes())
            print(f"{path}: web process peak {bombs[path][1]} MiB, list page back after {bombs[path][0]:.1f} s "
                  f"({ended})", flush=True)
    worst = 0.0
    for path, keys in TRAPS:
        figures = back[path]
        worst = max(worst, max(figures))
        print(f"{path} ({'+'.join(keys)}): median {statistics.median(figures):.3f} s, max {max(figures):.3f} s")
    peak = max(p for _, p in bombs.values())
    met = worst < TARGET_SECONDS and peak < MEMORY_LIMIT_MIB
    print(f"traps: list page back within max {worst:.3f} s of the key (target < {TARGET_SECONDS:.0f} s); heap bombs "
          f"peak {peak} MiB (target < {MEMORY_LIMIT_MIB} MiB), back after "
          f"{max(s for s, _ in bombs.values()):.1f} s: {'met' if met else 'missed'}")


if __name__ == "__main__":
    main()
