#!/usr/bin/python3
"""Page-call benchmarks in the live page of the real app, each against its floor measured in the same run.

Build the app and the UDP peer, then run one measurement as root:

    cmake --build build --target ravolen udp_peer probe_bench bridge_floor
    /usr/bin/python3 bench/page_calls/page_calls_bench.py --build build --measure bridge   [--nice -10]
    /usr/bin/python3 bench/page_calls/page_calls_bench.py --build build --measure discovery
    /usr/bin/python3 bench/page_calls/page_calls_bench.py --build build --measure timeout

The app runs under a private Xvfb, driven through WebKitWebDriver as the end-to-end tests drive it, inside
the test network that tests/support/test_network.sh builds (the script starts itself there when it is not
inside yet); the UDP peer (udp_peer.c) runs in the server namespace.

- bridge: the time per call of `plugin:app|version` (no arguments, a tiny answer) in the app's page against the
  same call in the floor program (bridge_floor.cpp): the same page script, POST, headers and body, to a custom
  scheme that a minimal program answers at once with the same answer. Both programs run side by side; each
  round runs one batch in each, the order alternating from round to round. Also shown: `plugin:path|join`
  with one path whose answer has the size of the page's style sheet (through the path service's worker),
  against the floor's same-size answer. Figure: the median over rounds of app / floor. Target: at most 1.1.
- discovery: the mean time per `send_and_receive_udp` call answered at once by the native responder, against
  the sum of the fetch floor above and the mean native UDP round trip (udp_peer ping, from the client
  namespace over the same veth pair to the same responder); all three alternate in batches. For the
  breakdown, probe_bench makes the same call without the page: awaited on the run time, and on one thread. Figure: the
  difference in microseconds. Target: under 150.
- timeout: calls answered by no one (the silent receiver), started a quarter second apart. For each, the
  receiver takes the probe's arrival time on CLOCK_REALTIME the moment its receive returns (the veth hop
  adds microseconds), and the page takes its answer time as performance.timeOrigin + performance.now(),
  which counts on the same wall clock. Figure: the worst |answer - arrival - 3 s|. Target: at most 10 ms.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DISCOVERY_PORT = 5959
SERVER_ADDRESS = "192.0.2.2"
REPLY_TIMEOUT_MS = 3000.0
PLACEHOLDER = "Looking for servers..."
STYLE_SHEET_URL = "app://localhost/assets/app-CXT7oK3j.css"

# Page side: batches of one call against batches of the floor fetch, alternating; mean milliseconds per call.
BATCHES_SCRIPT = """
const [calls, batches, size, floorUrl] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__nativeBridge;
const fetchFloor = async () => { const r = await fetch(floorUrl); return (await r.text()).length; };
const kinds = {floor: fetchFloor};
for (const [key, name, args] of calls) kinds[key] = () => bridge.invoke(name, args);
(async () => {
  const means = {}, answers = {};
  for (const key of Object.keys(kinds)) { means[key] = []; answers[key] = await kinds[key](); }
  for (let warm = 0; warm < size; warm++) for (const key of Object.keys(kinds)) await kinds[key]();
  for (let b = 0; b < batches; b++) {
    for (const key of Object.keys(kinds)) {
      const started = performance.now();
      for (let i = 0; i < size; i++) await kinds[key]();
      means[key].push((performance.now() - started) / size);
    }
  }
  done({means, answers: Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, String(v).length])),
        floorSize: answers.floor});
})().catch(error => done({error: String(error)}));
"""

# Page side: `count` discovery calls started `stagger_ms` apart; each answer's wall-clock time in milliseconds.
TIMEOUT_SCRIPT = """
const [count, staggerMs] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__nativeBridge;
const wall = () => performance.timeOrigin + performance.now();
const calls = [];
(async () => {
  for (let i = 0; i < count; i++) {
    const started = wall();
    calls.push(bridge.invoke("send_and_receive_udp", {}).then(
      text => ({started, answered: wall(), text: String(text)}),
      error => ({started, answered: wall(), text: "rejected: " + String(error)})));
    await new Promise(resolve => setTimeout(resolve, staggerMs));
  }
  const results = await Promise.all(calls);
  done({results, clockCheck: Date.now() - wall()});
})().catch(error => done({error: String(error)}));
"""


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="build tree with ravolen and udp_peer")
    parser.add_argument("--measure", choices=("bridge", "discovery", "timeout"), required=True)
    parser.add_argument("--batches", type=int, default=10, help="measured batches of each kind")
    parser.add_argument("--batch", type=int, default=200, help="calls per batch")
    parser.add_argument("--calls", type=int, default=20, help="time-out: calls answered by no one")
    parser.add_argument("--stagger", type=float, default=0.25, help="time-out: seconds between two calls' starts")
    parser.add_argument("--nice", type=int, default=0,
                        help="niceness of the driver and the app (negative: less disturbed by a busy machine)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    return args


def enter_test_network():
    """Runs this script again inside a fresh test network unless it already runs in one."""
    if os.environ.get("RAVOLEN_NETNS_CLIENT"):
        return
    if os.geteuid() != 0:
        sys.exit("page_calls_bench: run as root: the app runs only in the test network's namespaces")
    command = ["bash", os.path.join(REPO, "tests", "support", "test_network.sh"), sys.executable,
               os.path.abspath(__file__)] + sys.argv[1:]
    sys.exit(subprocess.run(command).returncode)


class UdpPeer:
    """udp_peer in the server namespace for the life of a with-block; keeps the arrival time of each datagram."""

    def __init__(self, build, mode):
        self.command = ["ip", "netns", "exec", os.environ["RAVOLEN_NETNS_SERVER"], os.path.join(build, "udp_peer"),
                        mode, str(DISCOVERY_PORT)]
        self.arrivals = []  # (sender address, sender port, CLOCK_REALTIME nanoseconds)
        self._lock = threading.Lock()

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.process.kill()
            raise RuntimeError("udp_peer did not start")
        # Why a reader: the peer logs every datagram and would block once the pipe is full.
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        for line in self.process.stdout:
            _, address, port, arrived = line.split()
            with self._lock:
                self.arrivals.append((address, int(port), int(arrived)))

    def seen(self):
        with self._lock:
            return list(self.arrivals)

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def udp_round_trip_us(build, count):
    out = subprocess.run([os.path.join(build, "udp_peer"), "ping", SERVER_ADDRESS, str(DISCOVERY_PORT), str(count)],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[1])


def verdict(met):
    return "met" if met else "missed"


def run_batches(session, calls, args):
    outcome = session.driver.execute_async_script(BATCHES_SCRIPT, calls, args.batches, args.batch, STYLE_SHEET_URL)
    if "error" in outcome:
        raise RuntimeError(f"page: {outcome['error']}")
    return outcome


def summary_line(label, values_ms):
    mean = statistics.mean(values_ms) * 1000
    return (f"  {label:<34} mean {mean:8.1f} us/call  batches {min(values_ms) * 1000:.1f}..{max(values_ms) * 1000:.1f}"
            f"  median {statistics.median(values_ms) * 1000:.1f}")


# Page side: one batch of each call, one after the other; mean milliseconds per call.
ROUND_SCRIPT = """
const [calls, size] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__nativeBridge;
(async () => {
  const means = {}, answers = {};
  for (const [key, name, args] of calls) {
    answers[key] = String(await bridge.invoke(name, args)).length;
    const started = performance.now();
    for (let i = 0; i < size; i++) await bridge.invoke(name, args);
    means[key] = (performance.now() - started) / size;
  }
  done({means, answers});
})().catch(error => done({error: String(error)}));
"""


def run_round(session, calls, size):
    outcome = session.driver.execute_async_script(ROUND_SCRIPT, calls, size)
    if "error" in outcome:
        raise RuntimeError(f"page: {outcome['error']}")
    return outcome


def measure_bridge(session, args):
    import harness  # noqa: E402
    floor_size = session.driver.execute_async_script(
        "fetch(arguments[0]).then(r => r.arrayBuffer()).then(b => arguments[1](b.byteLength));", STYLE_SHEET_URL)
    version = session.driver.execute_async_script(
        "window.__nativeBridge.invoke('plugin:app|version', {}).then(arguments[0]);")
    calls = [["version", "plugin:app|version", {}], ["join", "plugin:path|join", {"paths": ["a" * (floor_size - 2)]}]]
    with harness.AppSession(binary=os.path.join(args.build, "bridge_floor"), arguments=[version]) as floor:
        floor.driver.set_script_timeout(600)
        floor.wait(30).until(lambda d: d.execute_script("return !!window.__nativeBridge && "
                                                        "document.readyState === 'complete'"))
        sides = {"app": session, "floor": floor}
        for side in sides.values():  # warm-up
            run_round(side, calls, args.batch)
        times = {(side, key): [] for side in sides for key in ("version", "join")}
        for round_index in range(args.batches):
            order = ("app", "floor") if round_index % 2 == 0 else ("floor", "app")
            for side in order:
                outcome = run_round(sides[side], calls, args.batch)
                for key, mean in outcome["means"].items():
                    times[(side, key)].append(mean)
        answers = {side: run_round(sides[side], calls, 1)["answers"] for side in sides}
        report_bridge(times, answers, args)
    return 0


def report_bridge(times, answers, args):
    if answers["app"] != answers["floor"]:
        raise RuntimeError(f"the floor's answers differ from the app's: {answers}")
    print(f"{args.batches} rounds of {args.batch} calls of each kind in each program, the order alternating; "
          f"answers: version {answers['app']['version']} characters, join {answers['app']['join']}")
    print(summary_line("app: plugin:app|version", times[("app", "version")]))
    print(summary_line("floor: the same POST", times[("floor", "version")]))
    print(summary_line("app: plugin:path|join", times[("app", "join")]))
    print(summary_line("floor: the same-size POST", times[("floor", "join")]))
    ratio = {key: statistics.median(a / f for a, f in zip(times[("app", key)], times[("floor", key)]))
             for key in ("version", "join")}
    print(f"  per-round app/floor: version " +
          " ".join(f"{a / f:.2f}" for a, f in zip(times[("app", "version")], times[("floor", "version")])))
    print(f"bridge round trip / POST floor, median of {args.batches} interleaved rounds (target <= 1.10): "
          f"plugin:app|version {ratio['version']:.2f} {verdict(ratio['version'] <= 1.1)}; "
          f"plugin:path|join {ratio['join']:.2f}", flush=True)


def measure_discovery(session, args):
    first_pass_sent(session)
    with UdpPeer(args.build, "respond") as peer:
        udp_means, floor_means, rtt_means = [], [], []
        calls = [["udp", "send_and_receive_udp", {}]]
        udp_round_trip_us(args.build, args.batch)  # warm-up
        for _ in range(args.batches):
            outcome = run_batches(session, calls, argparse.Namespace(batches=1, batch=args.batch))
            udp_means += outcome["means"]["udp"]
            floor_means += outcome["means"]["floor"]
            rtt_means.append(udp_round_trip_us(args.build, args.batch) / 1000)
        # The breakdown: the same call without the page, on the run time and on one thread.
        native = dict(line.split() for line in subprocess.run(
            [os.path.join(args.build, "probe_bench"), str(args.batch)], capture_output=True, text=True,
            check=True).stdout.splitlines())
        probes = len(peer.seen())
    answer_size = outcome["answers"]["udp"]
    print(f"{args.batches} batches of {args.batch} calls each, alternating; {probes} datagrams at the responder; "
          f"answer {answer_size} characters")
    print(summary_line("send_and_receive_udp", udp_means))
    print(summary_line("fetch of the style sheet (floor)", floor_means))
    print(summary_line("native UDP round trip (floor)", rtt_means))
    print(f"  without the page: {float(native['runtime']):.1f} us/call on the run time, "
          f"{float(native['inline']):.1f} us/call on one thread (probe_bench)")
    added = (statistics.median(udp_means) - statistics.median(floor_means) - statistics.median(rtt_means)) * 1000
    print(f"discovery call - (fetch floor + UDP round trip): {added:.0f} us (target < 150 us): {verdict(added < 150)}")
    return 0


def first_pass_sent(session):
    """Waits until the page's own first pass has sent its probe, so that no peer started later sees it."""
    session.wait(30).until(lambda d: d.execute_script(
        "const text = document.getElementById('serverContent1').textContent;"
        "return text === arguments[0] || text.startsWith('Timeout');", PLACEHOLDER))


def measure_timeout(session, args):
    first_pass_sent(session)
    with UdpPeer(args.build, "silent") as peer:
        timeout = (args.calls * args.stagger + REPLY_TIMEOUT_MS / 1000 + 30) * 1000
        session.driver.set_script_timeout(timeout / 1000)
        outcome = session.driver.execute_async_script(TIMEOUT_SCRIPT, args.calls, args.stagger * 1000)
        arrivals = peer.seen()
    if "error" in outcome:
        raise RuntimeError(f"page: {outcome['error']}")
    results = outcome["results"]
    if len(arrivals) != len(results):
        print(f"page_calls_bench: {len(results)} calls but {len(arrivals)} probes at the receiver", file=sys.stderr)
        return 1
    # Why by order: the calls start a quarter second apart, so their probes arrive in the same order.
    errors = []
    for index, (result, (_, _, arrived_ns)) in enumerate(zip(results, arrivals)):
        error = result["answered"] - arrived_ns / 1e6 - REPLY_TIMEOUT_MS
        errors.append(error)
        print(f"  call {index + 1:>2}: send -> probe arrival {arrived_ns / 1e6 - result['started']:6.2f} ms, "
              f"answer - arrival - 3 s {error:+7.2f} ms  {result['text']}")
    print(f"  Date.now() - (timeOrigin + now()) in the page: {outcome['clockCheck']:+.2f} ms")
    worst = max(errors, key=abs)
    print(f"  spread: {min(errors):+.2f}..{max(errors):+.2f} ms")
    print(f"worst time-out error: {worst:+.2f} ms (target within 10 ms): {verdict(abs(worst) <= 10)}")
    return 0


def main():
    args = parse_args()
    enter_test_network()
    if args.nice:
        os.nice(args.nice)  # the driver and the app inherit it
    os.environ["RAVOLEN_BINARY_DIR"] = args.build
    sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
    import harness  # noqa: E402  (reads RAVOLEN_BINARY_DIR when imported)
    with harness.virtual_display(), harness.AppSession() as session:
        session.driver.set_script_timeout(600)
        session.wait(30).until(lambda d: d.execute_script("return !!window.__nativeBridge && "
                                                          "document.readyState === 'complete'"))
        measure = {"bridge": measure_bridge, "discovery": measure_discovery, "timeout": measure_timeout}[args.measure]
        return measure(session, args)


if __name__ == "__main__":
    sys.exit(main())
