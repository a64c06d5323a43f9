"""The built executable opens its window on the embedded page."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class Smoke(unittest.TestCase):
    def test_window_and_page(self):
        with harness.virtual_display(), harness.AppSession() as app:
            app.wait().until(lambda d: d.execute_script("return document.readyState") == "complete")
            self.assertEqual(app.driver.current_url, "app://localhost/")
            self.assertEqual(app.driver.title, "Ravolen")
            self.assertIn(("Ravolen", 1390, 1020), harness.x_windows())
            self.assertEqual(app.text("startServerButton"), "Update Ravolen Servers")
            self.assertEqual(app.driver.execute_script("return document.querySelector('h1').textContent"),
                             "Welcome to Ravolen")
            policy = app.driver.execute_async_script(
                "const done = arguments[0];"
                "fetch('/').then(r => done(r.headers.get('Content-Security-Policy')), e => done(String(e)));")
            self.assertIn("script-src 'self' 'sha256-", policy)
            self.assertEqual(app.driver.execute_script("return typeof window.__nativeBridge.invoke"), "function")

    def test_two_starts_are_two_processes_and_closing_ends_each_with_status_zero(self):
        harness.require_test_network()
        with harness.virtual_display():
            data_home = tempfile.mkdtemp(prefix="ravolen-e2e-")
            self.addCleanup(shutil.rmtree, data_home, True)
            # Arguments change nothing: the second start gets some.
            processes = [subprocess.Popen([harness.APP] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                          env={**os.environ, "XDG_DATA_HOME": data_home})
                         for args in ([], ["--unknown", "value"])]
            deadline = time.monotonic() + 20
            while harness.x_windows().count(("Ravolen", 1390, 1020)) < 2:
                for process in processes:
                    self.assertIsNone(process.poll(), "an application ended before showing its window")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            # A window that is still being set up may miss the first request, so ask until both go.
            deadline = time.monotonic() + 20
            while any(p.poll() is None for p in processes) and time.monotonic() < deadline:
                harness.close_window("Ravolen")
                time.sleep(0.5)
            for process in processes:
                self.assertEqual(process.wait(timeout=5), 0, process.stderr.read().decode())


if __name__ == "__main__":
    unittest.main()
