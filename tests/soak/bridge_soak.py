#!/usr/bin/python3
"""Bridge soak: 10,000 mixed bridge calls and 1,000 overlapping discovery calls in the real window.

Run as root inside the test network (the discovery calls broadcast; a responder in the server namespace
answers each probe at once):

    cmake --build build --target ravolen
    RAVOLEN_BINARY_DIR=$PWD/build bash tests/support/test_network.sh \\
        /usr/bin/python3 tests/soak/bridge_soak.py

CTest runs it (label soak, about 20 s) and so does scripts/bench.sh. One app session; once its first pass has drawn, a warm-up round, then
rounds that each start BATCH bridge calls (CONCURRENCY in flight at a time, a fixed mix: app version,
path join, fs exists / read_text_file / write_text_file in the app data directory, calls the access
tables or the scope refuse, a command name and a path header that are not UTF-8, an unknown command)
together with a wave of WAVE concurrent send_and_receive_udp calls. The page checks every answer
against what that kind of call must answer and counts answers by kind; a round that has not been
answered in full within its time limit is reported with what is missing.

Measured on the UI process (the driver's child that runs the app binary), from /proc: open descriptors
and VmRSS/VmHWM after the first pass (start), after the warm-up (baseline: warm-up rounds for WARM_UP
seconds, during which the web engine's memory monitor opens the /proc files it keeps) and at the end, once the
calls have settled (the descriptor count is polled until it is back or SETTLE seconds have passed).
Exit status 0 only if every call got its expected answer and the descriptors are back to the baseline.
"""

import argparse
import collections
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

import harness  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

REPLY = reply_of("192.0.2.2:8080")
SKIPPED = 77  # CTest's skip status for this test

# One round in the page: `calls` mixed bridge calls from index `first` on, with a wave of discovery calls.
ROUND_SCRIPT = r"""
const done = arguments[arguments.length - 1];
const [dir, first, calls, wave, concurrency, reply, limit_ms] = arguments;
const bridge = window.__nativeBridge;
const TEXT = 'soak\n';
const file = i => dir + '/soak-' + (i % 8) + '.txt';
const settle = promise => promise.then(v => ({ok: true, v}), v => ({ok: false, v}));
const call = (name, args, options) => settle(bridge.invoke(name, args, options));
const KINDS = [
  ['app version', i => call('plugin:app|version'), r => r.ok && r.v === '0.1.0'],
  ['path join', i => call('plugin:path|join', {paths: [dir, 'soak-' + (i % 8) + '.txt']}),
   (r, i) => r.ok && r.v === file(i)],
  ['fs exists, present', i => call('plugin:fs|exists', {path: file(i)}), r => r.ok && r.v === true],
  ['fs exists, absent', i => call('plugin:fs|exists', {path: dir + '/absent-' + i}), r => r.ok && r.v === false],
  ['fs read_text_file', i => call('plugin:fs|read_text_file', {path: file(i)}),
   r => r.ok && new TextDecoder().decode(r.v) === TEXT],
  ['fs write_text_file', i => call('plugin:fs|write_text_file', new TextEncoder().encode(TEXT),
                                   {headers: {path: encodeURIComponent(file(i))}}), r => r.ok && r.v === null],
  ['refused: path outside the scope', i => call('plugin:fs|read_text_file', {path: '/etc/passwd'}),
   r => !r.ok && r.v === 'forbidden path: /etc/passwd'],
  ['refused: command not granted', i => call('plugin:shell|execute', {}),
   r => !r.ok && r.v === 'Command plugin:shell|execute not allowed by ACL'],
  ['command name not UTF-8', i => fetch('ipc://localhost/%FF', {method: 'POST', body: '{}'})
     .then(async response => ({ok: response.ok, status: response.status, v: await response.json()}),
           e => ({ok: false, status: 0, v: String(e)})),
   r => r.status === 400 && r.v === 'Command \ufffd not found'],
  ['path header not UTF-8', i => call('plugin:fs|write_text_file', new TextEncoder().encode(TEXT),
                                      {headers: {path: '%FF'}}),
   r => !r.ok && typeof r.v === 'string' && r.v.includes('\ufffd')],
  ['unknown command', i => call('nope'), r => !r.ok && r.v === 'Command nope not found'],
];
const DISCOVERY = ['discovery', i => call('send_and_receive_udp'), r => r.ok && r.v === reply];
const tally = {};
const odd = [];
function count([kind, start, expected], i) {
  const entry = tally[kind] = tally[kind] || {sent: 0, answered: 0, expected: 0};
  entry.sent++;
  return start(i).then(r => {
    entry.answered++;
    if (expected(r, i)) entry.expected++;
    else if (odd.length < 10) odd.push({kind, i, answer: String(r.v), status: r.status});
  }, e => {
    entry.answered++;
    if (odd.length < 10) odd.push({kind, i, answer: 'threw ' + String(e)});
  });
}
async function pool() {
  let next = first;
  const end = first + calls;
  const lane = async () => { while (next < end) { const i = next++; await count(KINDS[i % KINDS.length], i); } };
  await Promise.all(Array.from({length: concurrency}, lane));
}
const discoveries = Promise.all(Array.from({length: wave}, (_, n) => count(DISCOVERY, n)));
const finished = Promise.all([pool(), discoveries]).then(() => false);
const timer = new Promise(resolve => setTimeout(() => resolve(true), limit_ms));
Promise.race([finished, timer]).then(timed_out => done({timed_out, tally, odd}));
"""


def descriptor_kinds(pid):
    """Open descriptors by what they are: socket, eventfd, a file path and so on."""
    kinds = collections.Counter()
    for target in harness.open_descriptors(pid).values():
        if target.startswith(("socket:", "pipe:")):
            kinds[target.split(":")[0]] += 1
        elif target.startswith("anon_inode:"):
            kinds[target] += 1
        else:
            kinds["file " + target] += 1
    return kinds


def snapshot(pid):
    return {"fds": len(harness.open_descriptors(pid)), "rss": harness.status_kib(pid, "VmRSS"),
            "hwm": harness.status_kib(pid, "VmHWM")}


def run_round(app, directory, first, calls, wave, concurrency, limit_s, totals):
    outcome = app.driver.execute_async_script(ROUND_SCRIPT, directory, first, calls, wave, concurrency,
                                              REPLY.decode(), int(limit_s * 1000))
    for kind, entry in outcome["tally"].items():
        for key, value in entry.items():
            totals[kind][key] += value
    return outcome


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=10000, help="mixed bridge calls in all")
    parser.add_argument("--discovery", type=int, default=1000, help="discovery calls in all")
    parser.add_argument("--batch", type=int, default=500, help="bridge calls per round")
    parser.add_argument("--wave", type=int, default=50, help="concurrent discovery calls per round")
    parser.add_argument("--concurrency", type=int, default=16, help="bridge calls in flight at a time")
    parser.add_argument("--warm-up", type=float, default=10.0, help="seconds of warm-up rounds at least")
    parser.add_argument("--settle", type=float, default=15.0, help="seconds to wait for descriptors to close")
    args = parser.parse_args()
    try:
        harness.require_test_network()
    except unittest.SkipTest as reason:
        print(f"skipped: {reason}")
        sys.exit(SKIPPED)
    rounds = max(-(-args.calls // args.batch), -(-args.discovery // args.wave))
    limit_s = 120.0
    totals = collections.defaultdict(collections.Counter)
    failures = []
    started = time.monotonic()
    with harness.virtual_display(), Responder(REPLY) as responder, harness.AppSession() as app:
        app.driver.set_script_timeout(limit_s + 60)
        app.wait(30).until(lambda d: app.text("serverContent1") == "http://192.0.2.2:8080")
        pid = app.ui_process_id()
        directory = os.path.join(app.data_home, harness.APPLICATION_NAME)
        for n in range(8):  # the files that the reads and the present-file checks find
            with open(os.path.join(directory, f"soak-{n}.txt"), "w") as soak_file:
                soak_file.write("soak\n")
        at_start = snapshot(pid)
        start_kinds = descriptor_kinds(pid)

        # The warm-up lasts a while: some seconds after its start, the web engine opens files it then keeps
        # (its memory monitor's /proc files), and they belong in the baseline.
        warm = collections.defaultdict(collections.Counter)
        warm_until = time.monotonic() + args.warm_up
        while True:
            warm_up = run_round(app, directory, 0, min(args.batch, 500), min(args.wave, 50), args.concurrency,
                                limit_s, warm)
            if warm_up["timed_out"] or warm_up["odd"]:
                failures.append(f"warm-up: {warm_up}")
            if time.monotonic() >= warm_until:
                break
            time.sleep(1.0)
        time.sleep(1.0)
        baseline = snapshot(pid)
        baseline_kinds = descriptor_kinds(pid)
        print(f"UI process {pid}: start {at_start}, after warm-up {baseline}", flush=True)

        bridge_left, discovery_left, first = args.calls, args.discovery, 0
        for number in range(rounds):
            calls, wave = min(args.batch, bridge_left), min(args.wave, discovery_left)
            outcome = run_round(app, directory, first, calls, wave, args.concurrency, limit_s, totals)
            first, bridge_left, discovery_left = first + calls, bridge_left - calls, discovery_left - wave
            now = snapshot(pid)
            print(f"round {number + 1}/{rounds}: {calls} bridge + {wave} discovery calls, "
                  f"fds {now['fds']}, VmRSS {now['rss']} KiB" + (" TIMED OUT" if outcome["timed_out"] else ""),
                  flush=True)
            if outcome["timed_out"] or outcome["odd"]:
                failures.append(f"round {number + 1}: timed out {outcome['timed_out']}, unexpected {outcome['odd']}")

        deadline = time.monotonic() + args.settle
        while len(harness.open_descriptors(pid)) > baseline["fds"] and time.monotonic() < deadline:
            time.sleep(0.2)
        end = snapshot(pid)
        end_kinds = descriptor_kinds(pid)
        alive = app.ui_process_id() == pid
        on_page = app.driver.current_url == "app://localhost/"
        probes = len(responder.probes)
    elapsed = time.monotonic() - started

    print(f"\n{'kind':34} {'sent':>6} {'answered':>8} {'expected':>8}")
    for kind in sorted(totals):
        entry = totals[kind]
        print(f"{kind:34} {entry['sent']:6} {entry['answered']:8} {entry['expected']:8}")
        if entry["answered"] != entry["sent"] or entry["expected"] != entry["sent"]:
            failures.append(f"{kind}: {entry['sent'] - entry['answered']} unanswered, "
                            f"{entry['answered'] - entry['expected']} unexpected answers")
    bridge_sent = sum(e["sent"] for k, e in totals.items() if k != "discovery")
    print(f"bridge calls {bridge_sent}, discovery calls {totals['discovery']['sent']} "
          f"(probes seen by the responder, warm-up included: {probes}), in {elapsed:.1f} s")
    print(f"VmRSS KiB: start {at_start['rss']}, after warm-up {baseline['rss']}, end {end['rss']} "
          f"(growth {end['rss'] - baseline['rss']:+} since warm-up, {end['rss'] - at_start['rss']:+} since start)")
    print(f"VmHWM KiB: start {at_start['hwm']}, after warm-up {baseline['hwm']}, end {end['hwm']} "
          f"(growth {end['hwm'] - baseline['hwm']:+} since warm-up, {end['hwm'] - at_start['hwm']:+} since start)")
    changed = {k: end_kinds[k] - baseline_kinds[k] for k in set(end_kinds) | set(baseline_kinds)
               if end_kinds[k] != baseline_kinds[k]}
    if changed:
        print(f"descriptors that differ from the baseline, by kind: {changed}")
    if start_kinds != baseline_kinds:
        print(f"descriptors the warm-up added, by kind: "
              f"{ {k: baseline_kinds[k] - start_kinds[k] for k in set(baseline_kinds) | set(start_kinds) if baseline_kinds[k] != start_kinds[k]} }")
    if not alive or not on_page:
        failures.append(f"the app is {'alive' if alive else 'gone'}, the window {'on' if on_page else 'off'} the page")
    for failure in failures:
        print("FAILED:", failure)
    back = end["fds"] <= baseline["fds"]
    print(f"descriptors: start {at_start['fds']}, after warm-up {baseline['fds']}, end {end['fds']}: "
          f"{'back to the baseline' if back else 'NOT back to the baseline'}")
    sys.exit(0 if back and not failures else 1)


if __name__ == "__main__":
    main()
