"""Drives the real application under Xvfb through WebKitWebDriver, for end-to-end tests."""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdisplay  # noqa: E402

from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait

BINARY_DIR = os.environ.get("RAVOLEN_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
APP = os.path.abspath(os.path.join(BINARY_DIR, "ravolen"))
APPLICATION_NAME = "Ravolen"  # the name the application gives automation sessions


@contextlib.contextmanager
def virtual_display(width=1600, height=1200):
    """A private Xvfb; DISPLAY points at it while the block runs."""
    xvfb, display = xdisplay.start_xvfb(width, height)
    previous = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    try:
        yield os.environ["DISPLAY"]
    finally:
        xdisplay.stop_xvfb(xvfb)
        if previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = previous


def require_test_network():
    """The application probes the network at once: it may only run inside the test network's client namespace.

    Raises unittest.SkipTest when there is no test network (not root), and refuses outright to run anywhere else.
    The isolated namespace, which has only loopback and no route, is as safe and is accepted too.
    """
    import unittest
    client = os.environ.get("RAVOLEN_NETNS_CLIENT")
    if os.getuid() != 0 or not client:
        raise unittest.SkipTest("needs root: the application runs only inside the test network that "
                                "tests/support/test_network.sh builds (CI runs as root)")
    here = subprocess.run(["ip", "netns", "identify", str(os.getpid())], capture_output=True, text=True).stdout.strip()
    if not here or here not in (client, os.environ.get("RAVOLEN_NETNS_ISOLATED")):
        raise SystemExit(f"refusing to start the application outside the test network (in '{here}', not '{client}')")


# Page-side helper for AppSession.invoke: one bridge call, its outcome, its type and how long it took.
INVOKE_SCRIPT = """
function invoke_and_report(name, args, raw, headers) {
  const started = performance.now();
  const body = raw === null ? args : Uint8Array.from(raw);
  const options = headers === null ? undefined : {headers};
  const report = ok => value => ({ok, value, text: String(value), type: typeof value, ms: performance.now() - started});
  return window.__nativeBridge.invoke(name, body, options).then(report(true), report(false));
}
"""


class AppSession:
    """One run of the application with a WebDriver session attached to its window."""

    def __init__(self, env=None, binary=APP, arguments=()):
        self.workdir = tempfile.mkdtemp(prefix="ravolen-e2e-")
        self.log_path = os.path.join(self.workdir, "app.log")
        # The application keeps its settings below the data home: never the developer's own.
        self.data_home = os.path.join(self.workdir, "data")
        self.env = {"XDG_DATA_HOME": self.data_home, **(env or {})}
        self.driver = None
        self.binary = binary  # another program that WebKitWebDriver can drive, such as a benchmark's floor
        self.arguments = list(arguments)

    def __enter__(self):
        require_test_network()
        saved = {k: os.environ.get(k) for k in self.env}
        os.environ.update(self.env)  # the driver passes its environment on to the application
        try:
            options = webdriver.WebKitGTKOptions()
            options.binary_location = self.binary
            for argument in self.arguments:
                options.add_argument(argument)
            options.set_capability("browserName", APPLICATION_NAME)
            self.driver = webdriver.WebKitGTK(options=options, service_log_path=self.log_path)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        return self

    def __exit__(self, *exc):
        try:
            if self.driver is not None:
                self.driver.quit()
        finally:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def wait(self, timeout=10):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05)

    def text(self, element_id):
        return self.driver.execute_script(f"return document.getElementById('{element_id}').textContent")

    def invoke(self, name, args=None, raw=None, headers=None):
        """Calls the page bridge and waits for the outcome: {"ok", "value", "text", "type", "ms"}.

        `raw` (bytes) sends the arguments as raw bytes instead of the JSON object `args`.
        """
        return self.driver.execute_async_script(
            INVOKE_SCRIPT + "invoke_and_report(arguments[0], arguments[1], arguments[2], arguments[3])"
            ".then(arguments[arguments.length - 1]);",
            name, args if args is not None else {}, list(raw) if raw is not None else None, headers)

    def start_invoke(self, key, name, args=None):
        """Starts a bridge call without waiting; `invoke_outcome(key)` reads its outcome later."""
        self.driver.execute_script(
            INVOKE_SCRIPT + "window.__calls = window.__calls || {};"
            "invoke_and_report(arguments[1], arguments[2], null, null)"
            ".then(r => { window.__calls[arguments[0]] = r; });",
            key, name, args if args is not None else {})

    def invoke_outcome(self, key, timeout=10):
        return self.wait(timeout).until(
            lambda d: d.execute_script("return (window.__calls || {})[arguments[0]] || null;", key))

    def ui_process_id(self):
        """The application's UI process: the driver's child that runs the application binary."""
        driver_pid = self.driver.service.process.pid
        app = os.path.realpath(self.binary)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if process_parent(int(entry)) == driver_pid and os.path.realpath(f"/proc/{entry}/exe") == app:
                    return int(entry)
            except OSError:
                pass  # the process ended while the list was read
        raise AssertionError("the application's UI process is not running")

    def console_lines(self):
        """The page's console lines as the application wrote them to its standard output."""
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return [line.rstrip("\n") for line in log if "CONSOLE" in line]


def process_parent(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("PPid:"):
                return int(line.split()[1])
    return None


def status_kib(pid, key):
    """A figure in KiB from /proc/PID/status, such as VmRSS or VmHWM."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def open_descriptors(pid):
    """What each open descriptor of the process refers to, by number (as readlink shows it)."""
    found = {}
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            pass  # closed while the list was read
    return found


def waiting_in_kernel(pid):
    """The kernel functions that the process's threads sleep in (/proc/PID/task/*/wchan)."""
    places = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/wchan") as wchan:
                places.append(wchan.read().strip())
        except OSError:
            pass
    return places


def x_windows():
    """Top-level X windows as (name, width, height)."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    windows = []
    for match in re.finditer(r'0x[0-9a-f]+ "([^"]*)": \(.*?\)\s+(\d+)x(\d+)', tree):
        windows.append((match.group(1), int(match.group(2)), int(match.group(3))))
    return windows


def top_level_windows(screen, name, viewable=False):
    """The named program's top-level windows: GTK also names its hidden leader window after the program, and
    only the toplevel has WM_PROTOCOLS. A window that goes while the windows are asked about is left out."""
    from Xlib import X, error
    protocols = screen.intern_atom("WM_PROTOCOLS")
    found = []
    for window in screen.screen().root.query_tree().children:
        try:
            if window.get_wm_name() != name or window.get_full_property(protocols, X.AnyPropertyType) is None:
                continue
            if viewable and window.get_attributes().map_state != X.IsViewable:
                continue
        except error.BadWindow:
            continue
        found.append(window)
    return found


def close_window(name):
    """Asks the window to close as a window manager would (WM_DELETE_WINDOW)."""
    from Xlib import X, display, protocol
    screen = display.Display()
    try:
        delete = screen.intern_atom("WM_DELETE_WINDOW")
        protocols = screen.intern_atom("WM_PROTOCOLS")
        sent = False
        for window in top_level_windows(screen, name):
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask)
            sent = True
        screen.flush()
        return sent
    finally:
        screen.close()


def process_runs(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return not any(line.startswith("State:") and "Z" in line.split()[1] for line in status)
    except OSError:
        return False


def close_until_ended(name, pid, timeout=30):
    """Asks the window to close each second until the process has ended; whether it ended in time.

    Why again: on a busy machine a window has let a close request go unanswered, and closed on the next.
    """
    deadline = time.monotonic() + timeout
    while process_runs(pid) and time.monotonic() < deadline:
        close_window(name)
        asked = time.monotonic()
        while process_runs(pid) and time.monotonic() - asked < 1:
            time.sleep(0.05)
    return not process_runs(pid)


def press_keys(name, *keys):
    """Presses keys on the keyboard through XTest into the named window, as a person would:
    press_keys("Ravolen", "Alt_L", "Left") holds Alt, presses and releases Left, then lets Alt go.

    Why XTest: WebDriver's key actions go straight into the web engine, past the window's own key handling.
    """
    from Xlib import X, XK, display
    from Xlib.ext import xtest
    screen = display.Display()
    try:
        windows = top_level_windows(screen, name, viewable=True)
        if not windows:
            raise AssertionError(f"no window named {name}")
        # There is no window manager: give the window the keyboard focus directly.
        windows[0].set_input_focus(X.RevertToParent, X.CurrentTime)
        codes = []
        for key in keys:
            code = screen.keysym_to_keycode(XK.string_to_keysym(key))
            if code == 0:
                raise AssertionError(f"no key code for {key}")
            codes.append(code)
        for code in codes:
            xtest.fake_input(screen, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(screen, X.KeyRelease, code)
        screen.sync()
    finally:
        screen.close()
