"""A stand-in discovery server for end-to-end tests: answers probes on UDP port 5959 as a plan says.

Run as a script inside the test network's server namespace (Responder does that); it prints "ready" once
bound and one "probe <address> <port> <payload hex>" line per datagram it receives. The plan, a JSON object
read from the first argument, lists the replies in order: {"replies": [{"hex": "...", "delay": 0.5}, ...]};
probe n gets reply n, and every probe after the last listed one gets the last reply again. An empty list
means: receive and log, never answer.
"""

import json
import os
import socket
import subprocess
import sys
import threading
import time

DISCOVERY_PORT = 5959
HERE = os.path.dirname(os.path.abspath(__file__))


def serve(plan):
    replies = [(bytes.fromhex(r["hex"]), float(r.get("delay", 0))) for r in plan["replies"]]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", DISCOVERY_PORT))
    out_lock = threading.Lock()

    def say(line):
        with out_lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def answer(payload, delay, sender):
        time.sleep(delay)
        sock.sendto(payload, sender)

    say("ready")
    count = 0
    while True:
        data, sender = sock.recvfrom(65535)
        say(f"probe {sender[0]} {sender[1]} {data.hex()}")
        if replies:
            payload, delay = replies[min(count, len(replies) - 1)]
            # Each reply waits on its own, so a slow answer does not hold back the next probe's.
            threading.Thread(target=answer, args=(payload, delay, sender), daemon=True).start()
        count += 1


def reply_of(*entries):
    """A server's answer that lists the given addresses."""
    return json.dumps({"server_address": list(entries)}).encode()


class Probe:
    def __init__(self, line):
        _, self.address, port, payload = line.split(" ")
        self.port = int(port)
        self.payload = bytes.fromhex(payload)


class Responder:
    """Runs udp_responder.py in the server namespace for the life of a with-block."""

    def __init__(self, *replies):
        """Each reply is bytes, or a (bytes, delay in seconds) pair."""
        self.replies = [r if isinstance(r, tuple) else (r, 0.0) for r in replies]
        self.probes = []
        self._changed = threading.Condition()

    def __enter__(self):
        namespace = os.environ["RAVOLEN_NETNS_SERVER"]
        plan = json.dumps({"replies": [{"hex": p.hex(), "delay": d} for p, d in self.replies]})
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "/usr/bin/python3", os.path.join(HERE, "udp_responder.py"), plan],
            stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.process.kill()
            raise RuntimeError("the UDP responder did not start")
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.probes.append(Probe(line.strip()))
                self._changed.notify_all()

    def wait_for_probes(self, count, timeout=10):
        """The probes seen so far, once there are at least `count` of them (or the timeout passed)."""
        with self._changed:
            self._changed.wait_for(lambda: len(self.probes) >= count, timeout)
            return list(self.probes)

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


if __name__ == "__main__":
    serve(json.loads(sys.argv[1]))
