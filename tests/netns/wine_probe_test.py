"""The discovery command through Windows Sockets under Wine, in the test network of test_network.sh.

Usage (from test_network.sh, inside the client namespace): wine_probe_test.py PROBE_ONCE_EXE.
Each case runs probe_once.exe once against the e2e responder in the server namespace. Wine creates
sockets in its server process, wineserver, so the driver starts a wineserver of its own inside the
namespace of each group of cases and checks where it runs before any probe is sent.
"""

import contextlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from udp_responder import Responder  # noqa: E402

PROBE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
TIMEOUT_TEXT = '{"server_address": ["Timeout: No response received"]}'
DEVNULL = subprocess.DEVNULL


def build_dir(path):
    while path != "/" and not os.path.exists(os.path.join(path, "CMakeCache.txt")):
        path = os.path.dirname(path)
    return path


def namespace_id(path):
    info = os.stat(path)
    return info.st_dev, info.st_ino


def wine_env():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    # A prefix of its own: its server must never be one that the unit tests started outside the namespaces.
    env.update(WINEPREFIX=os.path.join(build_dir(os.path.dirname(PROBE)), "wineprefix-netns"),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree=;mshtml=")
    return env


def server_pid(env):
    """The wineserver of the prefix, found by its working directory, which Wine names after the prefix."""
    prefix = os.stat(env["WINEPREFIX"])
    directory = f"/server-{prefix.st_dev:x}-{prefix.st_ino:x}"  # below a temporary directory of Wine's
    for pid in filter(str.isdigit, os.listdir("/proc")):
        with contextlib.suppress(OSError), open(f"/proc/{pid}/comm") as comm:
            if os.readlink(f"/proc/{pid}/cwd").endswith(directory) and "wineserver" in comm.read():
                return int(pid)
    return None


def stop_server(env):
    subprocess.run(["wineserver", "-k"], env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)


@contextlib.contextmanager
def wine_in(namespace):
    """A wineserver and Wine's services inside `namespace`, with their streams on /dev/null."""
    env = wine_env()
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    enter = ["ip", "netns", "exec", namespace]
    stop_server(env)
    subprocess.run(enter + ["wineserver", "-p"], env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, check=True)
    subprocess.run(enter + ["wine", "wineboot"], env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL,
                   check=True, timeout=300)
    try:
        pid = server_pid(env)
        if pid is None or namespace_id(f"/proc/{pid}/ns/net") != namespace_id(f"/run/netns/{namespace}"):
            raise RuntimeError(f"Wine's server does not run in {namespace}; no probe is sent")
        yield lambda: run_probe(enter, env)
    finally:
        stop_server(env)


def run_probe(enter, env):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "outcome.txt")
        with open(os.path.join(scratch, "stderr.txt"), "w+") as errors:
            done = subprocess.run(enter + ["wine", PROBE, "Z:" + out], env=env, stdin=DEVNULL, stdout=errors,
                                  stderr=errors, timeout=60)
            errors.seek(0)
            if done.returncode != 0 or not os.path.exists(out):
                raise AssertionError(f"probe_once.exe ended with {done.returncode} and no outcome: {errors.read()}")
        with open(out) as f:
            kind, text, elapsed, too_long = f.read().split("\n")[:4]
    return kind, bytes.fromhex(text).decode("utf-8"), int(elapsed), bytes.fromhex(too_long).decode("utf-8")


def receive_error_result(text):
    return '{"server_address": [' + json.dumps(text, ensure_ascii=False) + "]}"


class GuardedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        names = [os.environ.get(v, "") for v in ("RAVOLEN_NETNS_CLIENT", "RAVOLEN_NETNS_SERVER",
                                                  "RAVOLEN_NETNS_ISOLATED")]
        if not all(names) or namespace_id("/proc/self/ns/net") != namespace_id(f"/run/netns/{names[0]}"):
            raise RuntimeError("not inside the test network of tests/support/test_network.sh")
        cls.client, cls.server, cls.isolated = names


class WineProbe(GuardedTest):
    def test_replies_and_time_outs(self):
        too_long = None
        cases = [
            ("server address list", [b'{"server_address": ["192.0.2.2:8080"]}'], '{"server_address": ["192.0.2.2:8080"]}'),
            ("exactly 1024 bytes", [b"x" * 1024], "x" * 1024),
            ("1025 bytes", [b"x" * 1025], "too long"),
            ("4000 bytes", [b"y" * 4000], "too long"),
            ("empty datagram", [b""], ""),
            ("invalid UTF-8", [b"ok \xff end \xe2\x82"], "ok \ufffd end \ufffd"),
            ("no reply", [], TIMEOUT_TEXT),
            ("a reply after the deadline", [(b"too late", 4.0)], TIMEOUT_TEXT),
        ]
        with wine_in(self.client) as probe:
            for name, replies, expected in cases:
                with self.subTest(name), Responder(*replies) as responder:
                    kind, text, elapsed, too_long = probe()
                    self.assertEqual(kind, "result", text)
                    if expected == "too long":
                        # The over-long datagram reports Windows Sockets' message-too-long error.
                        self.assertTrue(too_long.endswith(" (os error 10040)"), too_long)
                        expected = receive_error_result(too_long)
                    self.assertEqual(text, expected)
                    if expected == TIMEOUT_TEXT:
                        self.assertGreaterEqual(elapsed, 3000)
                    probes = responder.wait_for_probes(1)
                    self.assertEqual(len(probes), 1)
                    self.assertEqual(probes[0].payload, b"Ravolen App")
                    self.assertEqual(probes[0].address, "192.0.2.1")
                    self.assertNotEqual(probes[0].port, 5959)

    def test_send_failure_without_a_route(self):
        with wine_in(self.isolated) as probe:
            kind, text, _, _ = probe()
        self.assertEqual(kind, "failure", text)
        self.assertTrue(text.endswith(" (os error 10051)"), text)  # WSAENETUNREACH


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("wine_probe_test: needs root to build the test network; skipped")
        sys.exit(0)
    unittest.main(argv=sys.argv[:1], verbosity=2)
