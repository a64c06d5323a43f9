#!/usr/bin/python3
"""First-pass benchmark: exec to the final drawing of the app's first discovery pass, against the floor's load.

Build both programs in a Release or RelWithDebInfo tree, then run this as root:

    cmake --build build --target ravolen startup_floor
    /usr/bin/python3 bench/startup/first_pass_bench.py --build build --runs 15

The app runs in a client network namespace joined by a veth pair to a server namespace (client 192.0.2.1
with a default route via 192.0.2.2, server 192.0.2.2), both made by this script and deleted on every way
out. A test responder in the server namespace answers each probe at once with
{"server_address": ["192.0.2.2:8080"]}. One app run is the time from just before exec to the moment its
"Response from native function:" console line comes out of its standard output; the page logs that line
right before it draws the pass's result. The floor program runs in the same namespace, under the same
private Xvfb, and one floor run is exec to its "startup-trace: load-finished" line, as in
startup_bench.py. Each round runs both, the app first in even rounds and the floor first in odd ones; the
summary gives the medians and the ratio of the first-pass median to the floor median, and the verdict is
decided on medians. --app PATH measures another build of the app, such as the installed /usr/bin/ravolen. Every run starts with fresh XDG folders, so each pass also
creates the default settings file, as on a first start (--existing-settings: as on a later start).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import startup_bench as startup  # noqa: E402
import udp_responder  # noqa: E402

RESPONSE_LINE = b"Response from native function:"
TRACE_EVENT = re.compile(rb"^startup-trace: (\S+) (\d+) ?(.*)")
SETTINGS_LINE = b"Config file content:"  # the settings file has been read: the pass is about to call the command
SERVER_ADDRESS = "192.0.2.2:8080"
REPLY = ('{"server_address": ["' + SERVER_ADDRESS + '"]}').encode()
DEFAULT_SETTINGS = '{ "server_address": [""] }'
CLIENT_ADDRESS, SERVER_ADDRESS_ONLY = "192.0.2.1", "192.0.2.2"
PAGE_TIMER_MS = 50.0  # the page starts its first pass this long after its document is parsed


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build tree with both programs")
    parser.add_argument("--app", help="the app to measure (default: BUILD/ravolen)")
    parser.add_argument("--floor", help="the floor program (default: BUILD/startup_floor)")
    parser.add_argument("--runs", type=int, default=15, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the awaited line")
    parser.add_argument("--nice", type=int, default=0,
                        help="niceness of the measured programs (negative: less disturbed by a busy machine)")
    parser.add_argument("--existing-settings", action="store_true",
                        help="give each app run a default settings file already, as on a later start")
    parser.add_argument("--verbose", action="store_true", help="print each app run's timeline: trace events and console lines")
    parser.add_argument("--inside", nargs=3, metavar=("CLIENT", "SERVER", "LINK"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.app = os.path.abspath(args.app or os.path.join(args.build, "ravolen"))
    args.floor = os.path.abspath(args.floor or os.path.join(args.build, "startup_floor"))
    # What startup_bench.run_once reads besides the timeout and the niceness.
    args.settle, args.smaps, args.stall_stacks = 0.0, None, False
    return args


def ip(*words):
    subprocess.run(["ip", *words], check=True)


def run_outside(args):
    """Makes the client and server namespaces, runs this script again in the client one, and always deletes both."""
    if os.geteuid() != 0:
        sys.exit("first_pass_bench: run as root: the app must run in a network namespace made for it")
    for path in (args.app, args.floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"first_pass_bench: not built: {path}")
    pid = os.getpid()
    client, server = f"ravolen-fpc-{pid}", f"ravolen-fps-{pid}"
    # Interface names are limited to 15 bytes; a PID has at most 7 digits.
    client_link, server_link = f"rvfc{pid}", f"rvfs{pid}"
    startup.handle_signals()
    made = []
    try:
        for namespace in (client, server):
            ip("netns", "add", namespace)
            made.append(namespace)
            ip("-n", namespace, "link", "set", "lo", "up")
        # A documentation-only prefix that routes nowhere else; the probe leaves the client by its default route.
        ip("link", "add", client_link, "netns", client, "type", "veth", "peer", "name", server_link, "netns", server)
        ip("-n", client, "addr", "add", f"{CLIENT_ADDRESS}/24", "dev", client_link)
        ip("-n", server, "addr", "add", f"{SERVER_ADDRESS_ONLY}/24", "dev", server_link)
        ip("-n", client, "link", "set", client_link, "up")
        ip("-n", server, "link", "set", server_link, "up")
        ip("-n", client, "route", "add", "default", "via", SERVER_ADDRESS_ONLY, "dev", client_link)
        inner = [sys.executable, os.path.abspath(__file__), "--inside", client, server, client_link] + sys.argv[1:]
        child = subprocess.Popen(["ip", "netns", "exec", client] + inner)
        try:
            return child.wait()
        except KeyboardInterrupt:
            child.send_signal(startup.signal.SIGTERM)
            child.wait()
            return 130
    except KeyboardInterrupt:
        return 130
    finally:
        for namespace in made:
            # Why: a process left in a namespace (the responder after a hard kill) would keep it alive unnamed.
            left = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout.split()
            for pid in left:
                try:
                    os.kill(int(pid), startup.signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", namespace], check=False)


def in_client_namespace(client, link):
    """True only in the namespace this script made: its name, and nothing but loopback and the veth end."""
    here = subprocess.run(["ip", "netns", "identify", str(os.getpid())], capture_output=True, text=True)
    return here.stdout.strip() == client and sorted(os.listdir("/sys/class/net")) == sorted(["lo", link])


class TimedResponder(udp_responder.Responder):
    """The test responder, with the time at which each probe line reached this process."""

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                probe = udp_responder.Probe(line.strip())
                probe.seen = time.monotonic()
                self.probes.append(probe)
                self._changed.notify_all()


def read_lines(stream, on_line):
    """Hands each line of `stream` to `on_line` with its arrival time, until end of file."""
    buffered = b""
    while True:
        chunk = os.read(stream, 65536)
        if not chunk:
            break
        now = time.monotonic()
        buffered += chunk
        while b"\n" in buffered:
            line, buffered = buffered.split(b"\n", 1)
            on_line(line, now)


def run_first_pass(program, env, args, responder):
    """One app run: exec to the response line, with the load and probe times on the way."""
    scratch = tempfile.mkdtemp(prefix="ravolen-bench-")
    run_env = dict(env)
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        run_env[name] = os.path.join(scratch, name.lower())
        os.makedirs(run_env[name])
    if args.existing_settings:
        folder = os.path.join(run_env["XDG_DATA_HOME"], "Ravolen")
        os.makedirs(folder)
        with open(os.path.join(folder, "config.json"), "w") as settings:
            settings.write(DEFAULT_SETTINGS)
    probes_before = len(responder.probes)
    events = {}
    lines = []
    lock = threading.Lock()
    done = threading.Event()

    # Why both streams: this WebKit writes the console lines to standard error, unbuffered, in spite of the
    # setting's name; standard output is watched as well in case another version keeps to the name.
    timeline = []  # (seconds since exec, what): the app's trace events on their own clock, other lines on arrival

    def on_line(line, when):
        with lock:
            trace = TRACE_EVENT.match(line)
            if trace:
                timeline.append((int(trace.group(2)) / 1e6 - start, trace.group(1).decode() + " " +
                                 trace.group(3).decode(errors="replace")))
            else:
                timeline.append((when - start, line.decode(errors="replace")))
            match = startup.TRACE.match(line)
            if match and "load" not in events:
                events["load"] = int(match.group(1)) / 1e6
                return
            if trace:
                return
            lines.append(line.decode(errors="replace"))
            if SETTINGS_LINE in line and "settings" not in events:
                events["settings"] = when
            if RESPONSE_LINE in line and "response" not in events:
                events["response"] = (when, lines[-1])
                done.set()

    start = time.monotonic()
    process = subprocess.Popen([program], env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=(lambda: os.nice(args.nice)) if args.nice else None)
    readers = [threading.Thread(target=read_lines, args=(stream.fileno(), on_line), daemon=True)
               for stream in (process.stdout, process.stderr)]
    for reader in readers:
        reader.start()
    try:
        done.wait(args.timeout)
        tree = startup.tree_of(process.pid)
        cpu = startup.cpu_seconds(process.pid), sum(startup.cpu_seconds(pid) for pid in tree)
        processes = [startup.command_name(pid) for pid in tree]
    finally:
        startup.end_tree(process)
        for reader in readers:
            reader.join(timeout=5)
        process.stdout.close()
        process.stderr.close()
        shutil.rmtree(scratch, ignore_errors=True)
    probes = responder.probes[probes_before:]
    if "response" not in events:
        detail = "".join(f"\n    {line}" for line in lines[-20:])
        raise startup.RunFailed(f"{program}: no response line (exit {process.poll()}; {len(probes)} probes){detail}")
    when, line = events["response"]
    # Why count probes: the line shows no text of the answer, and a pass that timed out logs it too.
    if len(probes) != 1:
        raise startup.RunFailed(f"{program}: not answered by the responder ({len(probes)} probes): {line}")
    return {
        "seconds": when - start,
        "load": events["load"] - start if "load" in events else float("nan"),
        "settings": events["settings"] - start if "settings" in events else float("nan"),
        "probe": probes[0].seen - start,
        "ui_cpu": cpu[0],
        "tree_cpu": cpu[1],
        "processes": processes,
        "line": line,
        "console": [text for text in lines if "CONSOLE" in text],
        "timeline": sorted(timeline),
        "phases": phases_of(sorted(timeline), when - start),
    }


def phases_of(timeline, response):
    """Where the time between load finished and the final drawing goes, from the trace events of one run."""
    def first(predicate, after=0.0):
        return next((t for t, what in timeline if t >= after and predicate(what)), float("nan"))

    load = first(lambda w: w.startswith("load-finished"))
    first_call = first(lambda w: w.startswith("request-started ipc:"))
    udp_start = first(lambda w: w.startswith("request-started ipc:") and "send_and_receive_udp" in w)
    udp_end = first(lambda w: w.startswith("request-finished ipc:") and "send_and_receive_udp" in w)
    settings_end = max((t for t, w in timeline if w.startswith("request-finished ipc:") and "plugin" in w
                        and t <= udp_start), default=float("nan"))
    drawn = first(lambda w: w.startswith("view-drawn"), after=response)
    calls = sum(1 for t, w in timeline if w.startswith("request-started ipc:") and t <= udp_start)
    return {
        "load finished -> first bridge call": first_call - load,
        f"settings calls ({calls - 1})": settings_end - first_call,
        "last settings answer -> discovery call": udp_start - settings_end,
        "discovery call (request span)": udp_end - udp_start,
        "discovery answer -> response line": response - udp_end,
        "response line -> next view drawing": drawn - response,
    }


def quartiles(values):
    return statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3


def summarize(app, floor):
    first = [r["seconds"] for r in app]
    base = [r["seconds"] for r in floor]
    first_median, floor_median = statistics.median(first), statistics.median(base)
    qa, qf = quartiles(first), quartiles(base)
    def known(key):
        return [r[key] for r in app if r[key] == r[key]]  # NaN: the line did not come

    print()
    print(f"median of {len(app)} app and {len(floor)} floor runs:")
    print(f"  app exec to first-pass drawing   {first_median:.3f} s  (quartiles {qa[0]:.3f}..{qa[2]:.3f})")
    for label, key in (("load finished", "load"), ("settings read", "settings")):
        if known(key):
            print(f"  app exec to {label:<21}{statistics.median(known(key)):.3f} s")
    print(f"  app exec to probe at responder   {statistics.median(r['probe'] for r in app):.3f} s")
    print("  from load finished to the final drawing (medians, ms):")
    for phase in app[0]["phases"]:
        values = [r["phases"][phase] for r in app if r["phases"][phase] == r["phases"][phase]]
        if values:
            print(f"    {phase:<42}{statistics.median(values) * 1000:8.1f}")
    print(f"  floor exec to load finished      {floor_median:.3f} s  (quartiles {qf[0]:.3f}..{qf[2]:.3f})")
    print(f"first-pass median / floor median: {first_median / floor_median:.3f}")
    beyond_ms = (first_median - floor_median) * 1000 - PAGE_TIMER_MS
    print(f"first pass: exec to final drawing = floor load + {PAGE_TIMER_MS:.0f} ms + {beyond_ms:.0f} ms "
          f"(target <= + {PAGE_TIMER_MS:.0f} ms + 25 ms): {'met' if beyond_ms <= 25 else 'missed'}")


def run_inside(args):
    client, server, link = args.inside
    if os.geteuid() != 0 or not in_client_namespace(client, link):
        sys.exit("first_pass_bench: refusing to run: not in the client namespace this script made")
    startup.handle_signals()
    os.environ["RAVOLEN_NETNS_SERVER"] = server
    with TimedResponder(REPLY) as responder:
        xvfb, display = startup.start_xvfb()
        try:
            env = {**os.environ, "DISPLAY": display, "WEBVIEW_STARTUP_TRACE": "1"}
            measured = {"app": [], "floor": []}
            failures = {"app": 0, "floor": 0}
            print(f"display {display}; app {args.app}; floor {args.floor}; "
                  f"{args.warmup} warm-up and {args.runs} measured runs each, interleaved")
            for index in range(args.warmup + args.runs):
                tag = "warm-up" if index < args.warmup else f"run {index - args.warmup + 1:>2}"
                for name in startup.round_order(index):
                    try:
                        if name == "app":
                            result = run_first_pass(args.app, env, args, responder)
                        else:
                            result = startup.run_once(args.floor, env, args)
                    except startup.RunFailed as failure:
                        # Why: one stalled start must not throw away the others; it is counted and shown.
                        failures[name] += 1
                        print(f"FAILED   {name:<5} {failure}", flush=True)
                        continue
                    if name == "app":
                        print(f"{tag:<8} app   first pass {result['seconds']:.3f} s  load {result['load']:.3f} s  "
                              f"settings {result['settings']:.3f} s  probe {result['probe']:.3f} s  CPU {result['ui_cpu']:.2f}/{result['tree_cpu']:.2f} s  "
                              f"[{' '.join(result['processes'])}]", flush=True)
                        if args.verbose:
                            for at, what in result["timeline"]:
                                print(f"    {at * 1000:9.1f} ms  {what[:150]}")
                    else:
                        print(f"{tag:<8} floor load {result['seconds']:.3f} s  CPU {result['ui_cpu']:.2f}/"
                              f"{result['tree_cpu']:.2f} s", flush=True)
                    if index >= args.warmup:
                        measured[name].append(result)
            if failures["app"] or failures["floor"]:
                print(f"failed runs (not counted): app {failures['app']}, floor {failures['floor']}")
            if not measured["app"] or not measured["floor"]:
                print("first_pass_bench: no measured runs to compare", file=sys.stderr)
                return 1
            summarize(measured["app"], measured["floor"])
            return 0
        finally:
            startup.stop_xvfb(xvfb)


def main():
    args = parse_args()
    try:
        return run_inside(args) if args.inside else run_outside(args)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
