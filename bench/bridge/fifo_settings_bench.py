#!/usr/bin/python3
"""FIFO-settings benchmark: an unrelated bridge call's time while config.json is a FIFO, against a plain file.

Run as root inside the test network (the app probes the LAN when its page loads):

    cmake --build build --target ravolen
    RAVOLEN_BINARY_DIR=$PWD/build bash tests/support/test_network.sh \\
        /usr/bin/python3 bench/bridge/fifo_settings_bench.py --batches 10 --calls 200

One app session, started with a plain settings file. Its batches alternate between the two kinds of
config.json (each swapped in by a rename): a batch starts the page's settings read
(plugin:fs|read_text_file of config.json) and at once makes CALLS sequential plugin:app|version calls,
timed in the page from the first call to the last answer. A FIFO that the read waited on would hold the
read, and everything queued behind it, until someone wrote; nobody does. Each batch also checks the read's
outcome (the file's text, or the FIFO's refusal). The summary gives the median time per call of each kind
over its batches, the ratio FIFO / plain and the target: the FIFO costs the unrelated call nothing beyond
noise, here at most 10 %.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

SETTINGS_TEXT = '{ "server_address": [""] }'
TARGET_RATIO = 1.10

BATCH_SCRIPT = """
const done = arguments[arguments.length - 1];
const [file, count] = [arguments[0], arguments[1]];
const bridge = window.__nativeBridge;
(async () => {
  const settings = bridge.invoke('plugin:fs|read_text_file', {path: file})
    .then(bytes => ({ok: true, text: new TextDecoder().decode(bytes)}), e => ({ok: false, text: String(e)}));
  const started = performance.now();
  let version = null;
  for (let i = 0; i < count; i++) version = await bridge.invoke('plugin:app|version');
  const ms = performance.now() - started;
  done({ms, version, settings: await settings});
})().catch(e => done({ms: -1, version: null, settings: {ok: false, text: String(e)}}));
"""


def swap_in(path, fifo):
    """Replaces config.json by a FIFO or by a plain file in one rename."""
    spare = path + ".next"
    if fifo:
        os.mkfifo(spare)
    else:
        with open(spare, "w") as settings:
            settings.write(SETTINGS_TEXT)
    os.rename(spare, path)


def run_batch(app, path, fifo, calls):
    swap_in(path, fifo)
    outcome = app.driver.execute_async_script(BATCH_SCRIPT, path, calls)
    expected = (False, f"not a regular file: {path}") if fifo else (True, SETTINGS_TEXT)
    got = (outcome["settings"]["ok"], outcome["settings"]["text"])
    if outcome["ms"] < 0 or outcome["version"] is None or got != expected:
        raise SystemExit(f"unexpected batch outcome ({'FIFO' if fifo else 'plain'}): {outcome}")
    return outcome["ms"] / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--batches", type=int, default=10, help="batches of each kind")
    parser.add_argument("--calls", type=int, default=200, help="unrelated calls per batch")
    args = parser.parse_args()
    per_call = {False: [], True: []}
    with harness.virtual_display(), Responder(reply_of("192.0.2.2:8080")):
        with harness.AppSession() as app:
            app.driver.set_script_timeout(120)
            app.wait(30).until(lambda d: app.text("serverContent1") == "http://192.0.2.2:8080")
            path = os.path.join(app.data_home, harness.APPLICATION_NAME, "config.json")
            run_batch(app, path, False, args.calls)  # warm-up
            run_batch(app, path, True, args.calls)
            for batch in range(args.batches):
                # Alternate which kind goes first, so that a drift of the machine's load falls on both.
                for fifo in ((False, True) if batch % 2 == 0 else (True, False)):
                    per_call[fifo].append(run_batch(app, path, fifo, args.calls))
                print(f"batch {batch + 1}: plain {per_call[False][-1]:.3f} ms/call, "
                      f"FIFO {per_call[True][-1]:.3f} ms/call", flush=True)
            if app.driver.current_url != "app://localhost/":
                raise SystemExit(f"the window left the page: {app.driver.current_url}")
    plain, fifo = statistics.median(per_call[False]), statistics.median(per_call[True])
    spread = lambda values: statistics.stdev(values) if len(values) > 1 else 0.0  # noqa: E731
    ratio = fifo / plain
    print(f"plain config.json: median {plain:.3f} ms/call (sd {spread(per_call[False]):.3f}) over "
          f"{args.batches} x {args.calls} calls of plugin:app|version")
    print(f"FIFO config.json:  median {fifo:.3f} ms/call (sd {spread(per_call[True]):.3f}) over "
          f"{args.batches} x {args.calls} calls of plugin:app|version")
    print(f"ratio FIFO / plain {ratio:.3f}; target <= {TARGET_RATIO:.2f}: {'met' if ratio <= TARGET_RATIO else 'MISSED'}")


if __name__ == "__main__":
    main()
