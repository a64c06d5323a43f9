"""A server's web site whose pages try to keep the window, and the steps that lead the window there and back.

Run as a script inside the test network's server namespace (TrapSite does that): each path below serves its
page on 192.0.2.2:PORT. Every page logs "trap PATH started" once it holds the window.
"""

import contextlib
import http.server
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import http_site  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402


def page(path, script):
    started = f"console.log('trap {path} started');"
    return f"<!doctype html><html><head><title>trap</title></head><body><p>trap</p><script>{started}{script}</script></body></html>"


PAGES = {
    # Each alert logs how long it kept the page waiting: a shown one waits for the person.
    "/alert-loop": page("/alert-loop", """
        let n = 0;
        function next() {
          const at = performance.now();
          alert('trap ' + n);
          console.log('trap alert returned ' + n++ + ' ' + Math.round(performance.now() - at));
          setTimeout(next, 20);
        }
        setTimeout(next, 20);"""),
    # The same without a pause: once the dialogs are answered at once, it never returns to its event loop.
    "/alert-spin": page("/alert-spin", "setTimeout(() => { for (;;) alert('trap'); }, 20);"),
    # The engine allows 100 pushState calls in 10 s; fragment changes add entries as well.
    "/history-flood": page("/history-flood", """
        let made = 0;
        for (let n = 0; n < 1000; n++) {
          try { history.pushState({n}, '', '?entry=' + n); } catch (e) { location.hash = 'entry' + n; }
          made++;
        }
        console.log('trap history entries ' + made + ' ' + history.length);"""),
    "/endless-script": page("/endless-script", "setTimeout(() => { for (;;) {} }, 20);"),
    # Grows without returning to its event loop, where the engine measures its memory.
    "/heap-bomb": page("/heap-bomb", """
        setTimeout(() => { const kept = []; for (let n = 0;; n++) kept.push(new Float64Array(1 << 20).fill(n)); }, 20);"""),
    # Grows in steps, returning to its event loop between them.
    "/heap-bomb-yielding": page("/heap-bomb-yielding", """
        const kept = [];
        function grow() { for (let n = 0; n < 4; n++) kept.push(new Float64Array(1 << 20).fill(n)); setTimeout(grow, 0); }
        setTimeout(grow, 20);"""),
}

LIST_PAGE = "app://localhost/"
PASS_LINE = "Config file content:"  # the page's start-up pass logs it once per load
WEB_PROCESS_NAME = "WebKitWebProces"  # as the kernel keeps it (15 characters)


class Handler(http_site.Handler):
    def page(self):
        return PAGES.get(self.path.split("?")[0], http_site.PAGE)


class TrapSite(http_site.Site):
    script = os.path.abspath(__file__)


FIRST_PASS_TEXT = "Timeout: No response received"  # nobody answers the first pass


@contextlib.contextmanager
def trap_window(site):
    """One run of the application, its first pass drawn; yields its TrapWindow.

    Why the window is closed by hand: WebDriver ends its session when the engine ends a web process, and a
    session that is gone can no longer close the application. One still running after 10 s is ended, so that no
    window of it takes the next case's keys.
    """
    app = harness.AppSession()
    app.__enter__()
    try:
        app.wait(15).until(lambda d: app.text("serverContent1") == FIRST_PASS_TEXT)
        ui = app.ui_process_id()
        yield TrapWindow(app, site)
    finally:
        try:
            if not harness.close_until_ended(harness.APPLICATION_NAME, ui, timeout=10):
                os.kill(ui, signal.SIGKILL)
        except NameError:
            pass  # the application had not started, or has ended
        with contextlib.suppress(Exception):
            app.__exit__(None, None, None)


class TrapWindow:
    """Leads the application's window to a trap page through a slot, and times the way back."""

    def __init__(self, app, site):
        self.app = app
        self.site = site

    def passes(self):
        return sum(PASS_LINE in line for line in self.app.console_lines())

    def logged(self, text):
        return [line.split("CONSOLE LOG ", 1)[1] for line in self.app.console_lines()
                if "CONSOLE LOG " in line and text in line]

    def ended_web_processes(self):
        """The application's lines about web processes it ended or saw end."""
        with open(self.app.log_path, errors="replace") as log:
            return [line.strip() for line in log if "web process" in line]

    def wait_for(self, condition, timeout=20, step=0.005):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("timed out")
            time.sleep(step)

    def on_the_list(self):
        return self.app.driver.current_url == LIST_PAGE and self.app.driver.execute_script(
            "return document.readyState === 'complete' && !!document.getElementById('startServerButton')")

    def visit(self, path):
        """From the list page, a plain click on slot 1 holding the trap's address; returns once the trap runs."""
        address = f"192.0.2.2:{self.site.port}{path}"
        self.app.wait(20).until(lambda d: self.on_the_list())
        with Responder(reply_of(address)):
            self.app.driver.execute_script("document.getElementById('serverContent1').textContent = '(stale)';")
            self.app.driver.execute_script("document.getElementById('startServerButton').click();")
            self.app.wait(15).until(lambda d: self.app.text("serverContent1") == "http://" + address)
        started = len(self.logged(f"trap {path} started"))
        # From a timer, so that WebDriver does not wait on a page that never lets go.
        self.app.driver.execute_script("setTimeout(() => document.getElementById('serverLink1').click(), 0);")
        self.wait_for(lambda: len(self.logged(f"trap {path} started")) > started)

    def press_and_time_home(self, *keys, timeout=20):
        """Presses the keys; seconds until the list page's start-up pass has run again."""
        before = self.passes()
        at = time.monotonic()
        harness.press_keys(harness.APPLICATION_NAME, *keys)
        self.wait_for(lambda: self.passes() > before, timeout)
        return time.monotonic() - at

    def web_processes(self):
        """The web processes of the application: its children of the engine's web-process name."""
        ui = self.app.ui_process_id()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    if comm.read().strip() != WEB_PROCESS_NAME:
                        continue
                if harness.process_parent(int(entry)) == ui:
                    found.append(int(entry))
            except OSError:
                pass  # ended while the list was read
        return found

    def wait_home_watching_memory(self, timeout=120):
        """Without a key: seconds until the list page's pass runs again, and the highest resident size (MiB)
        that any web process of the application reached meanwhile."""
        before = self.passes()
        at = time.monotonic()
        peak = 0
        while self.passes() <= before:
            if time.monotonic() - at > timeout:
                raise AssertionError(f"the list page did not come back (peak {peak} MiB)")
            for pid in self.web_processes():
                try:
                    peak = max(peak, harness.status_kib(pid, "VmRSS") // 1024)
                except (OSError, KeyError):
                    pass
            time.sleep(0.02)
        return time.monotonic() - at, peak


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer((http_site.ADDRESS, int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
