"""A settings file that is a FIFO: the page's read fails clearly, the pass goes on, nothing waits on it."""

import contextlib
import errno
import os
import stat
import sys
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

PAGE = "app://localhost/"
SERVER = "http://192.0.2.2:8080"
REPLY = reply_of("192.0.2.2:8080")
# The kernel function in which a thread sleeps while opening a FIFO that has no partner yet.
FIFO_OPEN_WAIT = "wait_for_partner"


class FifoSettingsFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        cls.app = harness.AppSession()
        cls.settings_path = os.path.join(cls.app.data_home, harness.APPLICATION_NAME, "config.json")
        os.makedirs(os.path.dirname(cls.settings_path))
        os.mkfifo(cls.settings_path)
        # Nobody in this test ever opens the FIFO for writing: a read that waited would wait for good.
        with Responder(REPLY) as responder:
            cls.stack.enter_context(cls.app)
            cls.app.driver.set_script_timeout(30)
            cls.app.wait(15).until(lambda d: cls.app.text("serverContent1") == SERVER)
            cls.first_probes = responder.wait_for_probes(1)
        cls.first_slots = cls.app.driver.execute_script(
            "return [1, 2, 3, 4, 5, 6, 7].map(n => document.getElementById('serverContent' + n).textContent);")
        cls.pid = cls.app.ui_process_id()

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def not_regular(self):
        return f"not a regular file: {self.settings_path}"

    def assert_nothing_waits_on_or_holds_the_fifo(self):
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.settings_path).st_mode), "the settings FIFO was replaced")
        self.assertNotIn(FIFO_OPEN_WAIT, harness.waiting_in_kernel(self.pid), "a thread waits to open a FIFO")
        fifo = os.stat(self.settings_path)
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            with contextlib.suppress(FileNotFoundError):
                held = os.stat(f"/proc/{self.pid}/fd/{fd}")
                self.assertFalse((held.st_dev, held.st_ino) == (fifo.st_dev, fifo.st_ino),
                                 f"descriptor {fd} of the UI process holds the settings FIFO")
        # Without any reader, a writer's open fails at once: nobody holds the FIFO open for reading.
        with self.assertRaises(OSError) as refused:
            os.close(os.open(self.settings_path, os.O_WRONLY | os.O_NONBLOCK))
        self.assertEqual(refused.exception.errno, errno.ENXIO)

    def assert_alive_on_the_page(self):
        self.assertEqual(self.app.driver.current_url, PAGE)
        self.assertEqual(self.app.ui_process_id(), self.pid)
        self.assertEqual(self.app.text("startServerButton"), "Update Ravolen Servers")

    def test_the_first_pass_logs_the_read_error_and_draws_with_no_saved_addresses(self):
        console = self.app.console_lines()
        errors = [line.split("CONSOLE ERROR ", 1)[1] for line in console if "CONSOLE ERROR " in line]
        self.assertIn(f"Error reading or creating config file: {self.not_regular()}", errors, "\n".join(console))
        self.assertEqual([line for line in console if "CONSOLE JS ERROR" in line], [])
        self.assertFalse(any("Config file content" in line or "Created" in line for line in console),
                         "\n".join(console))
        self.assertEqual([p.payload for p in self.first_probes], [b"Ravolen App"])
        self.assertEqual(self.first_slots, [SERVER] + [""] * 6)
        self.assert_nothing_waits_on_or_holds_the_fifo()
        self.assert_alive_on_the_page()

    def test_unrelated_calls_are_answered_and_the_fifo_is_refused_each_time(self):
        directory = os.path.dirname(self.settings_path)
        calls = [
            ("plugin:fs|read_text_file", {"path": self.settings_path}, False, self.not_regular()),
            ("plugin:app|version", {}, True, "0.1.0"),
            ("plugin:path|join", {"paths": [directory, "config.json"]}, True, self.settings_path),
            ("plugin:fs|exists", {"path": self.settings_path}, True, True),
            ("plugin:fs|read_text_file", {"path": self.settings_path}, False, self.not_regular()),
            ("nope", {}, False, "Command nope not found"),
        ]
        for name, args, ok, value in calls:
            with self.subTest(name):
                outcome = self.app.invoke(name, args)
                self.assertEqual((outcome["ok"], outcome["value"]), (ok, value))
        self.assert_nothing_waits_on_or_holds_the_fifo()
        self.assert_alive_on_the_page()

    def test_a_write_to_the_fifo_is_refused_even_with_a_reader_waiting(self):
        # The test reads, so a writer's open would succeed: the refusal must come from the type check.
        reader = os.open(self.settings_path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            outcome = self.app.invoke("plugin:fs|write_text_file", raw=b'{ "server_address": ["x"] }',
                                      headers={"path": self.settings_path.replace("/", "%2F")})
            self.assertEqual((outcome["ok"], outcome["value"]), (False, self.not_regular()))
            try:
                written = os.read(reader, 4096)
            except BlockingIOError:
                written = b""
            self.assertEqual(written, b"", "the app wrote into the FIFO")
        finally:
            os.close(reader)
        self.assert_nothing_waits_on_or_holds_the_fifo()

    def test_a_new_pass_from_the_button_fails_the_read_again_and_still_draws(self):
        with Responder(reply_of("192.0.2.2:8081")) as responder:
            self.app.driver.execute_script("document.getElementById('serverContent1').textContent = '(stale)';")
            self.app.driver.find_element(By.ID, "startServerButton").click()
            self.app.wait().until(lambda d: self.app.text("serverContent1") == "http://192.0.2.2:8081")
            self.assertEqual(len(responder.wait_for_probes(1)), 1)
        failures = [line for line in self.app.console_lines() if self.not_regular() in line]
        self.assertGreaterEqual(len(failures), 2, "the second pass did not read the settings")
        self.assert_nothing_waits_on_or_holds_the_fifo()
        self.assert_alive_on_the_page()


if __name__ == "__main__":
    unittest.main(verbosity=2)
