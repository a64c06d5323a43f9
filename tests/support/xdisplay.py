"""Display numbers for private Xvfb servers, shared by the end-to-end tests and the benchmarks."""

import fcntl
import os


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
