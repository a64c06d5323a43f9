#!/usr/bin/python3
"""Hostile-body benchmark: a 20 MB body of '[' to an unknown command against a 20 MB file write.

Run as root inside the test network (the app probes the LAN when its page loads):

    cmake --build build --target ravolen
    RAVOLEN_BINARY_DIR=$PWD/build bash tests/support/test_network.sh \\
        /usr/bin/python3 bench/bridge/hostile_body_bench.py --runs 5

Each run starts the app afresh under WebKitWebDriver and, once its first discovery pass has drawn:
1. reads the UI process's VmHWM from /proc, then sends 20 MiB of '[' to the unknown command "nope" as a
   plain POST from the page and times it until the answer is read; reads VmHWM again (the growth is the
   peak memory that the hostile body cost the UI process, which had not held such a body before);
2. times a legitimate call of the same size: 20 MiB of raw bytes to "plugin:fs|write_text_file" below
   the application data directory.
0. first loads a server's page (http_site.py, in the test network's server namespace) and has it send 512 MiB
   to the bridge as a plain no-cors POST; reads VmHWM before and after the request has failed or answered.
The page builds each body before its clock starts. The summary gives medians and checks the targets:
hostile < 2 x legitimate + 0.5 s, and UI-process peak growth < 64 MiB for both hostile bodies.
"""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from http_site import Site  # noqa: E402
from udp_responder import Responder  # noqa: E402

SIZE = 20 << 20
SERVER_PAGE_SIZE = 512 << 20
REPLY = b'{"server_address": ["192.0.2.2:8080"]}'

HOSTILE_SCRIPT = """
const done = arguments[arguments.length - 1];
const body = '['.repeat(arguments[0]);
const started = performance.now();
fetch('ipc://localhost/nope', {method: 'POST', body})
  .then(r => r.text().then(t => done({ms: performance.now() - started, status: r.status, body: t})),
        e => done({ms: -1, status: 0, body: String(e)}));
"""

SERVER_PAGE_SCRIPT = """
const done = arguments[arguments.length - 1];
const body = new Uint8Array(arguments[0]);
fetch('ipc://localhost/nope', {method: 'POST', mode: 'no-cors', body})
  .then(r => done('answered ' + r.status), e => done(String(e)));
"""

LEGIT_SCRIPT = """
const done = arguments[arguments.length - 1];
const bytes = new Uint8Array(arguments[0]).fill(120);
window.__nativeBridge.invoke('plugin:path|resolve_directory', {directory: 14}).then(directory => {
  const started = performance.now();
  return window.__nativeBridge.invoke('plugin:fs|write_text_file', bytes,
      {headers: {path: encodeURIComponent(directory + '/bench.bin')}})
    .then(v => done({ms: performance.now() - started, ok: true, value: String(v)}));
}).catch(e => done({ms: -1, ok: false, value: String(e)}));
"""


def one_run(hostile_only=False):
    with Responder(REPLY):
        with harness.AppSession() as app:
            app.driver.set_script_timeout(120)
            app.wait(30).until(lambda d: app.text("serverContent1") == "http://192.0.2.2:8080")
            pid = app.ui_process_id()
            # The server page first, while the UI process's peak is still that of its start.
            with Site(8081) as site:
                app.driver.get(site.url)
                app.wait(30).until(lambda d: d.execute_script("return document.readyState") == "complete")
                server_before = harness.status_kib(pid, "VmHWM")
                refused = app.driver.execute_async_script(SERVER_PAGE_SCRIPT, SERVER_PAGE_SIZE)
                server_growth = (harness.status_kib(pid, "VmHWM") - server_before) / 1024
            print(f"  (the server page's {SERVER_PAGE_SIZE >> 20} MiB body: {refused})")
            app.driver.get("app://localhost/")
            app.wait(30).until(lambda d: app.text("serverContent1") == "http://192.0.2.2:8080")
            before = harness.status_kib(pid, "VmHWM")
            hostile = app.driver.execute_async_script(HOSTILE_SCRIPT, SIZE)
            after = harness.status_kib(pid, "VmHWM")
            if hostile["status"] != 400 or "not found" not in hostile["body"]:
                raise SystemExit(f"unexpected hostile answer: {hostile}")
            legit = {"ms": 0.0}
            if not hostile_only:
                legit = app.driver.execute_async_script(LEGIT_SCRIPT, SIZE)
                if not legit["ok"]:
                    raise SystemExit(f"the legitimate write failed: {legit}")
                print(f"  (the legitimate write raised the UI peak by "
                      f"{(harness.status_kib(pid, 'VmHWM') - after) / 1024:.1f} MiB more)")
            return hostile["ms"] / 1000, legit["ms"] / 1000, (after - before) / 1024, server_growth


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--hostile-only", action="store_true", help="skip the legitimate write")
    args = parser.parse_args()
    hostile, legit, growth, server_growth = [], [], [], []
    with harness.virtual_display():
        for run in range(args.runs):
            h, l, g, s = one_run(args.hostile_only)
            print(f"run {run + 1}: hostile {h:.3f} s, legitimate {l:.3f} s, UI peak growth {g:.1f} MiB; "
                  f"server page's {SERVER_PAGE_SIZE >> 20} MiB: UI peak growth {s:.1f} MiB", flush=True)
            hostile.append(h)
            legit.append(l)
            growth.append(g)
            server_growth.append(s)
    h, l, g = statistics.median(hostile), statistics.median(legit), statistics.median(growth)
    print(f"median: hostile {h:.3f} s, legitimate {l:.3f} s, UI peak growth {g:.1f} MiB (max {max(growth):.1f})")
    print(f"target hostile < 2 x legitimate + 0.5 s = {2 * l + 0.5:.3f} s: {'met' if h < 2 * l + 0.5 else 'MISSED'}"
          if not args.hostile_only else "")
    worst = max(max(growth), max(server_growth))
    print(f"UI peak growth, worst of {args.runs} runs: {max(growth):.1f} MiB (20 MiB body, embedded page), "
          f"{max(server_growth):.1f} MiB ({SERVER_PAGE_SIZE >> 20} MiB body, server page); "
          f"target < 64 MiB: {'met' if worst < 64 else 'MISSED'}")


if __name__ == "__main__":
    main()
