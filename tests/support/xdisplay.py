"""Display numbers for private Xvfb servers, shared by the end-to-end tests and the benchmarks."""

import fcntl
import os
import subprocess


def reserve_display():
    """A display number that no other Xvfb of ours uses, held by a file lock until the lock is closed.

    Why: with -displayfd, Xvfb only sees the sockets of its own network namespace, so servers started in two
    namespaces would both take :0 and share one socket file, through which a client in another namespace
    reaches the wrong server. High numbers keep clear of servers that count up from 0.
    Returns (lock file, number).
    """
    for number in range(400, 1000):
        lock = open(f"/tmp/ravolen-e2e-display-{number}.lock", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            lock.close()  # left by some other server, running or not
            continue
        return lock, number
    raise RuntimeError("no free display number for Xvfb")


def start_xvfb(width, height, **popen_options):
    """Starts a private Xvfb on a reserved display; returns (process, display text such as ":401").

    Why -noreset: a client that connects while the server resets after the last one left can wait forever.
    The process carries its display lock; stop_xvfb releases it. Raises RuntimeError when Xvfb does not start.
    """
    lock, wanted = reserve_display()
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", f":{wanted}", "-noreset", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **popen_options)
    xvfb.display_lock = lock
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        stop_xvfb(xvfb)
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number.strip().decode()


def stop_xvfb(xvfb):
    xvfb.terminate()
    try:
        xvfb.wait(timeout=5)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait()
    xvfb.display_lock.close()
