#!/usr/bin/python3
"""Large-write benchmark: a 768 MiB raw write from the embedded page while small calls keep being made.

Run as root inside the test network (the app probes the LAN when its page loads):

    cmake --build build --target ravolen
    RAVOLEN_BINARY_DIR=$PWD/build bash tests/support/test_network.sh \\
        /usr/bin/python3 bench/bridge/large_write_bench.py --runs 3

Each run starts the app afresh and, once its first pass has drawn, sends SIZE bytes to
plugin:fs|write_text_file below the application data directory and, while that call is unanswered, makes
sequential plugin:app|version calls. The figure is the longest time between two answers of those calls
while the write runs (from the write's start to its answer), the worst over the runs. Target: no gap over
100 ms; every small call is answered correctly and the write succeeds.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from bridge_test import LARGE_WRITE_SCRIPT  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

TARGET_MS = 100.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=768 << 20, help="bytes written")
    args = parser.parse_args()
    gaps = []
    with harness.virtual_display():
        for run in range(args.runs):
            with Responder(reply_of("192.0.2.2:8080")), harness.AppSession() as app:
                app.driver.set_script_timeout(600)
                app.wait(30).until(lambda d: app.text("serverContent1") == "http://192.0.2.2:8080")
                outcome = app.driver.execute_async_script(LARGE_WRITE_SCRIPT, args.size)
            if not outcome["write"]["ok"] or outcome["wrong"]:
                raise SystemExit(f"run {run + 1}: unexpected outcome: {outcome}")
            gaps.append(outcome["longest"])
            print(f"run {run + 1}: write of {args.size >> 20} MiB answered in {outcome['ms']:.0f} ms; "
                  f"{outcome['answered_during']} small calls answered meanwhile, longest gap "
                  f"{outcome['longest']:.1f} ms", flush=True)
    worst = max(gaps)
    print(f"longest gap between small calls' answers during a {args.size >> 20} MiB write: {worst:.1f} ms "
          f"(target <= {TARGET_MS:.0f} ms): {'met' if worst <= TARGET_MS else 'missed'}")


if __name__ == "__main__":
    main()
