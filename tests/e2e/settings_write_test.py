"""Settings that a write cannot break: with the data directory on a small file system, a rewrite that does
not fit leaves the old config.json whole and the next pass shows its servers; an entry nested too deep for
the page's serialisation still lets the pass draw the rest.

As root the script runs itself again inside a mount namespace of its own (unshare), where it mounts a
small tmpfs as the application's data directory; nothing is mounted where the machine sees it.
"""

import contextlib
import json
import os
import subprocess
import sys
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


if __name__ == "__main__":
    if os.getuid() == 0 and os.environ.get(OWN_MOUNTS) != "1":
        os.environ[OWN_MOUNTS] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])
    unittest.main(verbosity=2)
