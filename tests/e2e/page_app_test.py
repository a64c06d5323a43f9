"""The page in the real application: first start, what a discovery pass shows and logs, inert entries, screenshots."""

import contextlib
import os
import sys
import time
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import isolated_session  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

DEFAULT_SETTINGS = b'{ "server_address": [""] }'
PLACEHOLDER = "Looking for servers..."
SERVER = "http://192.0.2.2:8080"
REPLY = b'{"server_address": ["192.0.2.2:8080"]}'
OUTPUT_DIR = os.path.join(harness.BINARY_DIR, "test-output")


class PageInTheApplication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        # The first pass runs on load: a slow answer keeps its first drawing on screen long enough to see.
        with Responder((REPLY, 1.5)):
            cls.app = cls.stack.enter_context(harness.AppSession())
            cls.app.driver.set_script_timeout(30)
            cls.first_drawing = cls.app.wait().until(lambda d: cls.slots() if cls.slots()[0][0] == PLACEHOLDER else None)
            cls.app.wait().until(lambda d: cls.app.text("serverContent1") == SERVER)
        cls.final_drawing = cls.slots()
        cls.first_console = cls.app.console_lines()
        cls.settings_path = os.path.join(cls.app.data_home, "Ravolen", "config.json")
        with open(cls.settings_path, "rb") as settings:
            cls.first_settings = settings.read()

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    @classmethod
    def slots(cls):
        """(text, link target) of the seven slots."""
        return [tuple(pair) for pair in cls.app.driver.execute_script(
            "return [1, 2, 3, 4, 5, 6, 7].map(n => [document.getElementById('serverContent' + n).textContent,"
            " document.getElementById('serverLink' + n).getAttribute('href')]);")]

    def press_button_and_wait(self, expected_slot1, timeout=10):
        """Starts a pass with the button and waits until it has drawn `expected_slot1` into slot 1."""
        # A marker no pass writes, so that the wait cannot be met by what an earlier pass drew.
        self.app.driver.execute_script("document.getElementById('serverContent1').textContent = '(stale)';")
        started = time.monotonic()
        self.app.driver.find_element(By.ID, "startServerButton").click()
        self.app.wait(timeout).until(lambda d: self.app.text("serverContent1") == expected_slot1)
        return time.monotonic() - started

    def write_settings(self, text):
        with open(self.settings_path, "wb") as settings:
            settings.write(text)

    def test_first_start_creates_the_data_directory_and_the_default_settings_file(self):
        self.assertEqual(self.first_settings, DEFAULT_SETTINGS)
        self.assertEqual(len(self.first_settings), 26)
        # The page made the directory, so nothing else may have put files into it before.
        self.assertEqual(os.listdir(os.path.dirname(self.settings_path)), ["config.json"],
                         "something other than the page wrote into the application data directory")

    def test_first_start_logs_its_steps_in_order(self):
        directory = os.path.dirname(self.settings_path)
        expected = [f"Created app data directory: {directory}", f"Created default config file: {self.settings_path}",
                    f"Config file content: {DEFAULT_SETTINGS.decode()}"]
        found = [line.split("CONSOLE LOG ", 1)[1] for line in self.first_console
                 if "CONSOLE LOG " in line and line.split("CONSOLE LOG ", 1)[1].startswith(("Created", "Config"))]
        self.assertEqual(found[:3], expected, "\n".join(self.first_console))
        self.assertEqual([line for line in self.first_console if "CONSOLE JS ERROR" in line], [])

    def test_the_first_pass_shows_the_placeholder_then_the_server_as_an_http_link(self):
        self.assertEqual(self.first_drawing, [(PLACEHOLDER, PLACEHOLDER)] + [("", "#")] * 6)
        self.assertEqual(self.final_drawing, [(SERVER, SERVER)] + [("", "#")] * 6)

    def test_the_button_runs_a_pass_that_shows_what_the_command_answered(self):
        cases = [
            ("no reply", None, "Timeout: No response received"),
            ("a reply over the receive buffer", b"z" * 1025, "Message too long (os error 90)"),
            ("a host name keeps its own scheme", reply_of("https://ravolen.test:8443", "192.0.2.3"),
             "https://ravolen.test:8443"),
        ]
        for label, datagram, expected in cases:
            with self.subTest(label):
                self.write_settings(DEFAULT_SETTINGS)
                with Responder(datagram) if datagram is not None else contextlib.nullcontext():
                    took = self.press_button_and_wait(expected)
                self.assertEqual(self.slots()[0], (expected, expected))
                if datagram is None:
                    self.assertGreaterEqual(took, 3.0)
        self.assertEqual(self.slots()[1], ("http://192.0.2.3", "http://192.0.2.3"))

    def test_saved_servers_come_first_and_the_file_is_read_afresh_but_never_written(self):
        saved = b'{"server_address": ["192.0.2.9", "", "saved.test"], "other": 1}'
        self.write_settings(saved)
        created_before = [line for line in self.app.console_lines() if "Created" in line]
        with Responder(REPLY):
            self.press_button_and_wait("http://192.0.2.9")
            # The saved entries are drawn before the probe is answered; the final drawing adds the server.
            self.app.wait(10).until(lambda d: self.app.text("serverContent4") != PLACEHOLDER)
        self.assertEqual(self.slots()[:4], [("http://192.0.2.9", "http://192.0.2.9"), ("", "#"),
                                            ("saved.test", "saved.test"), (SERVER, SERVER)])
        with open(self.settings_path, "rb") as settings:
            self.assertEqual(settings.read(), saved)
        self.assertEqual([line for line in self.app.console_lines() if "Created" in line], created_before)
        self.write_settings(DEFAULT_SETTINGS)

    def test_markup_and_script_addresses_show_as_plain_text_and_run_nothing(self):
        entries = ['<img src=x onerror="window.__ran = 1">', "javascript:window.__ran = 2",
                   "<script>window.__ran = 3</script>", '"><svg onload="window.__ran = 4">']
        self.write_settings(DEFAULT_SETTINGS)
        with Responder(reply_of(*entries)):
            self.press_button_and_wait(entries[0])
        self.assertEqual(self.slots()[:4], [(entry, entry) for entry in entries])
        made = self.app.driver.execute_script(
            "return {children: [1, 2, 3, 4].map(n => document.getElementById('serverContent' + n).children.length),"
            " images: document.images.length, scripts: document.scripts.length,"
            " svgs: document.querySelectorAll('main svg').length};")
        self.assertEqual(made, {"children": [0, 0, 0, 0], "images": 1, "scripts": 1, "svgs": 0})

        # A plain click follows the link; the page's policy refuses to run a javascript: address.
        def refusals():
            return [line for line in self.app.console_lines() if "Refused" in line and "script" in line]
        refused_before = refusals()
        self.app.driver.find_element(By.ID, "serverLink2").click()
        time.sleep(0.5)
        self.assertIsNone(self.app.driver.execute_script("return window.__ran === undefined ? null : window.__ran"))
        self.assertEqual(self.app.driver.current_url, "app://localhost/")
        self.assertEqual(self.app.text("serverContent2"), entries[1])
        self.assertGreater(len(refusals()), len(refused_before), "the javascript: address was not refused by the policy")

    def test_a_failed_send_shows_the_call_failure_notice_in_slot_one(self):
        shown = isolated_session.run()
        self.assertEqual(shown["slot1_text"], "Failed to call native function: Network is unreachable (os error 101)")
        # The notice replaces the text only: the link target is the first drawing's.
        self.assertEqual(shown["slot1_href"], PLACEHOLDER)

    def test_screenshots_in_the_light_and_the_dark_scheme(self):
        os.makedirs(OUTPUT_DIR, exist_ok=True)
        self.write_settings(DEFAULT_SETTINGS)
        with Responder(REPLY):
            self.press_button_and_wait(SERVER)
        self.check_scheme_and_save(self.app, dark=False, name="page-light.png")

        with Responder(REPLY), harness.AppSession(env={"GTK_THEME": "Adwaita:dark"}) as dark:
            dark.wait().until(lambda d: dark.text("serverContent1") == SERVER)
            self.check_scheme_and_save(dark, dark=True, name="page-dark.png")

    def check_scheme_and_save(self, app, dark, name):
        scheme = app.driver.execute_script(
            "return {dark: matchMedia('(prefers-color-scheme: dark)').matches,"
            " background: getComputedStyle(document.documentElement).backgroundColor,"
            " color: getComputedStyle(document.documentElement).color};")
        expected = ({"dark": True, "background": "rgb(47, 47, 47)", "color": "rgb(246, 246, 246)"} if dark else
                    {"dark": False, "background": "rgb(246, 246, 246)", "color": "rgb(15, 15, 15)"})
        self.assertEqual(scheme, expected)
        # The screenshot is of the last painted frame: let one be painted after the pass's drawing.
        app.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        path = os.path.join(OUTPUT_DIR, name)
        self.assertTrue(app.driver.save_screenshot(path))
        print(f"screenshot: {path}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
