#!/usr/bin/python3
"""Start-up benchmark: the app against the floor program, side by side, interleaved.

Build both programs in a Release or RelWithDebInfo tree, then run this as root:

    cmake --build build --target ravolen startup_floor
    /usr/bin/python3 bench/startup/startup_bench.py --build build --runs 15

Each run starts one program with WEBVIEW_STARTUP_TRACE set under a private Xvfb, with fresh XDG data, cache
and config folders, and takes the time from just before exec to its "startup-trace: load-finished" line
(both on CLOCK_MONOTONIC). When the line arrives it reads the UI process's VmHWM and the RSS (and PSS) of the
whole process tree, then ends the process group. Each round runs both programs, the app first in even
rounds and the floor first in odd ones; the summary gives medians, the time ratio and the memory
differences; its last line holds the targets (exec to load at most 1.02 times the floor's, whole-tree PSS,
the sum of Pss in /proc/PID/smaps_rollup over the process tree, at most 0.90 times the floor's), each
decided on medians. The floor has the app's web-view settings (its own website data manager and the
document-viewer cache model), so the comparison leaves those out.

--app measures another build of the app, such as the installed /usr/bin/ravolen. --baseline-app PATH runs
that build of the app in the floor's place, and the target becomes an equal start-up: the median time ratio
within 1.02 either way. The installed program against the build tree's:

    /usr/bin/python3 bench/startup/startup_bench.py --app /usr/bin/ravolen --baseline-app build/ravolen --runs 15

Why a network namespace: the app sends its discovery broadcast as soon as its page has loaded. The script
makes a namespace with nothing but loopback, runs itself (Xvfb and both programs) inside it, and deletes
it at the end; it refuses to run without root.
"""

import argparse
import os
import re
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
import xdisplay  # noqa: E402

TRACE = re.compile(rb"^startup-trace: load-finished (\d+) (\S*)")
MIB = 1024.0 * 1024.0


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(repo, "build"), help="build tree with both programs")
    parser.add_argument("--app", help="the app to measure (default: BUILD/ravolen)")
    parser.add_argument("--floor", help="the floor program (default: BUILD/startup_floor)")
    parser.add_argument("--baseline-app", metavar="PATH",
                        help="another build of the app, run in the floor's place: the target is then an equal start-up")
    parser.add_argument("--runs", type=int, default=15, help="measured runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs of each program first")
    parser.add_argument("--settle", type=float, default=0.0,
                        help="seconds to wait after load finished before reading memory")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the trace line")
    parser.add_argument("--app-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the app only (for bisecting)")
    parser.add_argument("--floor-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the floor only (for bisecting)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for both programs")
    parser.add_argument("--nice", type=int, default=0,
                        help="niceness of the measured programs (negative: less disturbed by a busy machine)")
    parser.add_argument("--stall-stacks", action="store_true",
                        help="print the stacks (gdb) of a program that never reports its load")
    parser.add_argument("--smaps", metavar="DIR", help="copy each process's smaps at load finished into DIR")
    parser.add_argument("--verbose", action="store_true", help="print each run's standard error")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.app = os.path.abspath(args.app or os.path.join(args.build, "ravolen"))
    args.floor = os.path.abspath(args.baseline_app or args.floor or os.path.join(args.build, "startup_floor"))
    return args


def env_pairs(items):
    pairs = {}
    for item in items:
        name, sep, value = item.partition("=")
        if not sep or not name:
            sys.exit(f"startup_bench: not NAME=VALUE: {item!r}")
        pairs[name] = value
    return pairs


def raise_on_signal(signum, _frame):
    # Why one-shot: a second signal (Ctrl-C reaches both this process and its parent) must not cut the cleanup short.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise KeyboardInterrupt(f"signal {signum}")


def handle_signals():
    signal.signal(signal.SIGINT, raise_on_signal)
    signal.signal(signal.SIGTERM, raise_on_signal)


def run_outside(args):
    """Makes the namespace, runs this script again inside it, and always deletes the namespace."""
    if os.geteuid() != 0:
        sys.exit("startup_bench: run as root: the programs must run in a network namespace made for them")
    for path in (args.app, args.floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"startup_bench: not built: {path}")
    namespace = f"ravolen-bench-{os.getpid()}"
    handle_signals()
    subprocess.run(["ip", "netns", "add", namespace], check=True)
    try:
        subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
        inner = [sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:]
        child = subprocess.Popen(["ip", "netns", "exec", namespace] + inner)
        try:
            return child.wait()
        except KeyboardInterrupt:
            child.send_signal(signal.SIGTERM)
            child.wait()
            return 130
    finally:
        subprocess.run(["ip", "netns", "del", namespace], check=False)


def only_loopback():
    # "ip netns exec" mounts this namespace's own /sys, so the list is the namespace's interfaces.
    return sorted(os.listdir("/sys/class/net")) == ["lo"]


def start_xvfb():
    try:
        return xdisplay.start_xvfb(1920, 1080, start_new_session=True)
    except RuntimeError as error:
        sys.exit(f"startup_bench: {error}")


stop_xvfb = xdisplay.stop_xvfb


def process_table():
    """Maps each process id to its parent's, from /proc."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z":
            parents[int(name)] = int(fields[1])
    return parents


def tree_of(root):
    parents = process_table()
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    tree, pending = [], [root] if root in parents else []
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the whole process (all its threads, ended ones too)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            fields = stat.read().rsplit(b")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def end_tree(process):
    """SIGTERM to the group and to every descendant (a child may have left the group), then SIGKILL."""
    for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
        members = tree_of(process.pid)
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        for pid in members:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if process.poll() is not None and not set(members) & set(process_table()):
                return
            time.sleep(0.02)
    process.wait()


class RunFailed(Exception):
    pass


def run_once(program, env, args):
    scratch = tempfile.mkdtemp(prefix="ravolen-bench-")
    run_env = dict(env)
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        run_env[name] = os.path.join(scratch, name.lower())
        os.makedirs(run_env[name])
    start = time.monotonic()
    process = subprocess.Popen([program], env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=(lambda: os.nice(args.nice)) if args.nice else None)
    stderr_lines, loaded_us, uri = [], None, ""
    try:
        selector = selectors.DefaultSelector()
        selector.register(process.stderr, selectors.EVENT_READ)
        buffered = b""
        deadline = start + args.timeout
        while loaded_us is None and time.monotonic() < deadline:
            if not selector.select(timeout=max(0.0, deadline - time.monotonic())):
                continue
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            buffered += chunk
            while b"\n" in buffered and loaded_us is None:
                line, buffered = buffered.split(b"\n", 1)
                match = TRACE.match(line)
                if match:
                    loaded_us, uri = int(match.group(1)), match.group(2).decode(errors="replace")
                else:
                    stderr_lines.append(line.decode(errors="replace"))
        selector.close()
        if loaded_us is None:
            if args.stall_stacks and process.poll() is None:
                subprocess.run(["gdb", "-p", str(process.pid), "-batch", "-ex", "thread apply all bt"],
                               stdout=sys.stdout, stderr=subprocess.DEVNULL, check=False)
            tree = " ".join(f"{command_name(pid)}({pid})" for pid in tree_of(process.pid))
            detail = "".join(f"\n    {line}" for line in stderr_lines[-20:])
            raise RunFailed(f"{program}: no load-finished line (exit {process.poll()}; processes {tree}){detail}")
        if args.settle > 0:
            time.sleep(args.settle)
        if args.smaps:
            os.makedirs(args.smaps, exist_ok=True)
            name = os.path.basename(program)
            for pid in tree_of(process.pid):
                shutil.copyfile(f"/proc/{pid}/smaps", os.path.join(args.smaps, f"{name}-{command_name(pid)}-{pid}"))
        tree = tree_of(process.pid)
        result = {
            "seconds": loaded_us / 1e6 - start,
            "uri": uri,
            "ui_hwm": status_kib(process.pid, "VmHWM") * 1024,
            "ui_rss": status_kib(process.pid, "VmRSS") * 1024,
            "tree_rss": sum(status_kib(pid, "VmRSS") for pid in tree) * 1024,
            "tree_pss": sum(pss_kib(pid) for pid in tree) * 1024,
            "ui_cpu": cpu_seconds(process.pid),
            "tree_cpu": sum(cpu_seconds(pid) for pid in tree),
            "processes": [command_name(pid) for pid in tree],
            "stderr": stderr_lines,
        }
        return result
    finally:
        end_tree(process)
        process.stderr.close()
        shutil.rmtree(scratch, ignore_errors=True)


def median(results, key):
    return statistics.median(r[key] for r in results)


def summarize(measured, against_app):
    app, floor = measured["app"], measured["floor"]
    print()
    print(f"{'median of ' + str(len(app)) + ' runs':<22}{'app':>12}{'floor':>12}{'difference':>14}")
    rows = [
        ("exec to load (s)", "seconds", 1.0, "{:.3f}"),
        ("UI CPU time (s)", "ui_cpu", 1.0, "{:.3f}"),
        ("tree CPU time (s)", "tree_cpu", 1.0, "{:.3f}"),
        ("UI VmHWM (MiB)", "ui_hwm", MIB, "{:.1f}"),
        ("UI VmRSS (MiB)", "ui_rss", MIB, "{:.1f}"),
        ("tree RSS (MiB)", "tree_rss", MIB, "{:.1f}"),
        ("tree PSS (MiB)", "tree_pss", MIB, "{:.1f}"),
    ]
    for label, key, unit, form in rows:
        a, f = median(app, key) / unit, median(floor, key) / unit
        print(f"{label:<22}{form.format(a):>12}{form.format(f):>12}{form.replace(':', ':+').format(a - f):>14}")
    ratio = median(app, "seconds") / median(floor, "seconds")
    floor_by_round = {r["round"]: r for r in floor}
    pairs = [(a, floor_by_round[a["round"]]) for a in app if a["round"] in floor_by_round]
    paired = statistics.median(a["seconds"] / f["seconds"] for a, f in pairs) if pairs else float("nan")
    hwm_diff = (median(app, "ui_hwm") - median(floor, "ui_hwm")) / MIB
    tree_diff = (median(app, "tree_rss") - median(floor, "tree_rss")) / MIB
    def spread(results):
        times = [r["seconds"] for r in results]
        return statistics.quantiles(times, n=4) if len(times) > 1 else [times[0]] * 3
    qa, qf = spread(app), spread(floor)
    print(f"time quartiles (s): app {qa[0]:.3f}..{qa[2]:.3f}, floor {qf[0]:.3f}..{qf[2]:.3f}")
    print(f"time ratio app/floor: {ratio:.3f} (median of paired ratios {paired:.3f})")
    print(f"UI-process memory difference: {hwm_diff:+.1f} MiB")
    print(f"process-tree RSS difference: {tree_diff:+.1f} MiB")
    # Why paired: PSS shares each library page among all its users, other programs' WebKit processes included,
    # so it moves with what else runs; the app and the floor of one round saw nearly the same neighbours.
    pss_ratio = statistics.median(a["tree_pss"] / f["tree_pss"] for a, f in pairs) if pairs else float("nan")
    print(f"tree PSS ratio app/floor: {median(app, 'tree_pss') / median(floor, 'tree_pss'):.3f} "
          f"(median of paired ratios {pss_ratio:.3f})")
    if against_app:
        met = 1 / 1.02 <= ratio <= 1.02
        print(f"start-up: exec to load {ratio:.3f}x the baseline app's (target: within 1.02 either way): "
              f"{'met' if met else 'missed'}")
        return
    met = ratio <= 1.02 and pss_ratio <= 0.90
    print(f"start-up: exec to load {ratio:.3f}x the floor (target <= 1.02), tree PSS {pss_ratio:.3f}x the floor's "
          f"(paired; target <= 0.90): {'met' if met else 'missed'}")


def round_order(index):
    """The programs of round `index`: the app first in even rounds, the floor first in odd ones.

    Why: whichever runs second finds the first one's files in the page cache and its processes just gone.
    """
    return ("app", "floor") if index % 2 == 0 else ("floor", "app")


def run_inside(args):
    if not only_loopback():
        sys.exit("startup_bench: refusing to run: this network namespace has more than loopback")
    handle_signals()
    xvfb, display = start_xvfb()
    try:
        base = dict(os.environ)
        base.update({"DISPLAY": display, "WEBVIEW_STARTUP_TRACE": "1"})
        base.update(env_pairs(args.env))
        programs = {
            "app": (args.app, {**base, **env_pairs(args.app_env)}),
            "floor": (args.floor, {**base, **env_pairs(args.floor_env)}),
        }
        measured = {"app": [], "floor": []}
        failures = {"app": 0, "floor": 0}
        print(f"display {display}; app {args.app}; floor {args.floor}; "
              f"{args.warmup} warm-up and {args.runs} measured runs each, interleaved")
        for index in range(args.warmup + args.runs):
            for name in round_order(index):
                program, env = programs[name]
                try:
                    result = run_once(program, env, args)
                except RunFailed as failure:
                    # Why: one stalled start must not throw away the others; it is counted and shown.
                    failures[name] += 1
                    print(f"FAILED   {name:<5} {failure}", flush=True)
                    continue
                tag = "warm-up" if index < args.warmup else f"run {index - args.warmup + 1:>2}"
                print(f"{tag:<8} {name:<5} {result['seconds']:.3f} s  CPU {result['ui_cpu']:.2f}/"
                      f"{result['tree_cpu']:.2f} s  UI HWM {result['ui_hwm'] / MIB:6.1f} MiB  "
                      f"tree RSS {result['tree_rss'] / MIB:6.1f} MiB  PSS {result['tree_pss'] / MIB:6.1f} MiB  "
                      f"[{' '.join(result['processes'])}] {result['uri']}", flush=True)
                if args.verbose:
                    for line in result["stderr"]:
                        print(f"    {line}")
                if index >= args.warmup:
                    result["round"] = index
                    measured[name].append(result)
        if failures["app"] or failures["floor"]:
            print(f"failed runs (not counted): app {failures['app']}, floor {failures['floor']}")
        if not measured["app"] or not measured["floor"]:
            print("startup_bench: no measured runs to compare", file=sys.stderr)
            return 1
        summarize(measured, against_app=args.baseline_app is not None)
        return 0
    finally:
        stop_xvfb(xvfb)


def main():
    args = parse_args()
    try:
        return run_inside(args) if args.inside else run_outside(args)
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
