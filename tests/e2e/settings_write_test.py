"""Settings that a write cannot break: with the data directory on a small file system, a rewrite that does
not fit leaves the old config.json whole and the next pass shows its servers; an entry nested too deep for
the page's serialisation still lets the pass draw the rest; closing the window during a large rewrite
lets the write finish before the process ends.

As root the script runs itself again inside a mount namespace of its own (unshare), where it mounts a
small tmpfs as the application's data directory; nothing is mounted where the machine sees it.
"""

import contextlib
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

OWN_MOUNTS = "RAVOLEN_E2E_OWN_MOUNTS"
FILE_SYSTEM_SIZE = 640 * 1024
SAVED = "http://192.0.2.10:8080"
DISCOVERED = "http://192.0.2.2:8081"


def settings_text(addresses, padding=0):
    return json.dumps({"server_address": addresses, "padding": "p" * padding}).encode()


class SettingsWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        if os.environ.get(OWN_MOUNTS) != "1":
            raise unittest.SkipTest("needs root: the small file system is mounted in a mount namespace of its own")
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        cls.app = harness.AppSession()
        cls.directory = os.path.join(cls.app.data_home, harness.APPLICATION_NAME)
        cls.settings_path = os.path.join(cls.directory, "config.json")
        os.makedirs(cls.directory)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FILE_SYSTEM_SIZE},mode=0755", "ravolen-e2e",
                        cls.directory], check=True)
        cls.stack.callback(subprocess.run, ["umount", "-l", cls.directory], check=False)
        # About half the file system: the old file and a new one of twice its size cannot both fit.
        cls.old = settings_text([SAVED], padding=300 * 1024)
        with open(cls.settings_path, "wb") as f:
            f.write(cls.old)
        with Responder(reply_of("192.0.2.2:8081")):
            cls.stack.enter_context(cls.app)
            cls.app.driver.set_script_timeout(60)
            cls.app.wait(15).until(lambda d: cls.app.text("serverContent2") == DISCOVERED)

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def write_from_page(self, data):
        return self.app.invoke("plugin:fs|write_text_file", raw=data,
                               headers={"path": urllib.parse.quote(self.settings_path, safe="")})

    def new_pass_shows(self, *slots):
        with Responder(reply_of("192.0.2.2:8081")):
            self.app.driver.execute_script(
                "for (let n = 1; n <= 7; n++) document.getElementById('serverContent' + n).textContent = '(stale)';")
            self.app.driver.find_element(By.ID, "startServerButton").click()
            self.app.wait(15).until(lambda d: self.app.text(f"serverContent{len(slots)}") == slots[-1])
        shown = [self.app.text(f"serverContent{n}") for n in range(1, len(slots) + 1)]
        self.assertEqual(shown, list(slots))

    def assert_no_script_error(self):
        console = self.app.console_lines()
        self.assertEqual([line for line in console if "CONSOLE JS ERROR" in line], [], "\n".join(console[-20:]))

    def test_1_a_rewrite_that_does_not_fit_leaves_the_old_file_whole(self):
        outcome = self.write_from_page(settings_text(["http://192.0.2.99:1"], padding=600 * 1024))
        self.assertFalse(outcome["ok"])
        self.assertEqual(outcome["value"],
                         f"failed to write {self.settings_path}: No space left on device (os error 28)")
        with open(self.settings_path, "rb") as f:
            self.assertEqual(f.read(), self.old)
        self.assertEqual(os.listdir(self.directory), ["config.json"], "the new file was left behind")
        self.new_pass_shows(SAVED, DISCOVERED)

        # One that fits replaces it, and the next pass shows the new content.
        fresh = settings_text(["http://192.0.2.11:8080"])
        self.assertTrue(self.write_from_page(fresh)["ok"])
        with open(self.settings_path, "rb") as f:
            self.assertEqual(f.read(), fresh)
        self.assertEqual(os.listdir(self.directory), ["config.json"])
        self.new_pass_shows("http://192.0.2.11:8080", DISCOVERED)
        self.assert_no_script_error()

    def test_2_an_entry_nested_too_deep_still_lets_the_pass_draw_the_rest(self):
        deep = "[" * 100000 + "]" * 100000
        with open(self.settings_path, "w") as f:
            f.write('{"server_address": ["%s", %s, "http://192.0.2.12:8080"]}' % (SAVED, deep))
        self.new_pass_shows(SAVED, "[" * 256 + "...", "http://192.0.2.12:8080", DISCOVERED)
        logged = [line for line in self.app.console_lines() if "Config file content:" in line]
        self.assertLess(len(logged[-1]), 8192, "the settings log line is not cut")
        self.assert_no_script_error()


class ClosingTheWindowDuringAWrite(unittest.TestCase):
    SIZE = 128 << 20

    def setUp(self):
        harness.require_test_network()
        self.stack = contextlib.ExitStack()
        self.addCleanup(self.stack.close)
        self.stack.enter_context(harness.virtual_display())
        self.app = harness.AppSession()
        self.directory = os.path.join(self.app.data_home, harness.APPLICATION_NAME)
        self.settings_path = os.path.join(self.directory, "config.json")
        os.makedirs(self.directory)
        with open(self.settings_path, "wb") as f:
            f.write(settings_text([SAVED]))
        # The session is left by hand: the window is closed under it.
        self.app.__enter__()
        self.stack.callback(self.leave_session)
        self.app.wait(15).until(lambda d: self.app.text("serverContent1") == SAVED)

    def leave_session(self):
        try:
            self.app.__exit__(None, None, None)
        except Exception:  # the driver's session ended with the window
            pass

    def test_the_write_finishes_before_the_process_ends(self):
        pid = self.app.ui_process_id()
        self.app.driver.execute_script(
            "window.__nativeBridge.invoke('plugin:fs|write_text_file', new Uint8Array(arguments[1]).fill(97),"
            " {headers: {path: arguments[0]}});",
            urllib.parse.quote(self.settings_path, safe=""), self.SIZE)
        # Closed as soon as the new file is being written beside the old one.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len(os.listdir(self.directory)) == 1:
            if os.path.getsize(self.settings_path) == self.SIZE:
                break
            time.sleep(0.005)
        writing = len(os.listdir(self.directory)) > 1
        self.assertTrue(harness.close_until_ended("Ravolen", pid), "the application did not end")
        self.assertEqual(os.listdir(self.directory), ["config.json"], "the new file was left behind")
        # Either way the file is whole; when the write had begun, its bytes are all there.
        size = os.path.getsize(self.settings_path)
        if writing:
            self.assertEqual(size, self.SIZE)
        with open(self.settings_path, "rb") as f:
            content = f.read()
        self.assertIn(content, (settings_text([SAVED]), b"a" * self.SIZE))
        print(f"closed while the new file was {'being written' if writing else 'not yet begun or done'}")


if __name__ == "__main__":
    if os.getuid() == 0 and os.environ.get(OWN_MOUNTS) != "1":
        os.environ[OWN_MOUNTS] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])
    unittest.main(verbosity=2)
