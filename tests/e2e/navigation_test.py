"""Where the window goes when a slot's link is followed, and the keys that bring it back."""

import contextlib
import os
import sys
import time
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from http_site import Site  # noqa: E402
from udp_responder import Responder, reply_of  # noqa: E402

PAGE = "app://localhost/"
TIMEOUT_TEXT = "Timeout: No response received"


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        # Nobody answers the first pass: it ends with the time-out text in slot 1.
        cls.app = cls.stack.enter_context(harness.AppSession())
        cls.app.wait(15).until(lambda d: cls.app.text("serverContent1") == TIMEOUT_TEXT)

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def slot(self, n):
        return self.app.driver.execute_script(
            "return [document.getElementById('serverContent' + arguments[0]).textContent,"
            " document.getElementById('serverLink' + arguments[0]).getAttribute('href')];", n)

    def press_button_and_wait(self, expected_slot1, timeout=10):
        self.app.driver.execute_script("document.getElementById('serverContent1').textContent = '(stale)';")
        self.app.driver.find_element(By.ID, "startServerButton").click()
        self.app.wait(timeout).until(lambda d: self.app.text("serverContent1") == expected_slot1)

    def on_the_list(self):
        return self.app.driver.current_url == PAGE and self.app.driver.execute_script(
            "return document.readyState === 'complete' && !!document.getElementById('startServerButton')")

    def press(self, *keys):
        harness.press_keys(harness.APPLICATION_NAME, *keys)

    def assert_click_keeps_the_page(self, n):
        """A plain click on slot n leaves the window on the page, which keeps what it drew."""
        before = self.slot(n)
        self.app.driver.execute_script("window.__same_document = true;")
        self.app.driver.find_element(By.ID, f"serverLink{n}").click()
        time.sleep(0.5)  # a navigation, if one started, has replaced the document by now
        self.assertEqual(self.app.driver.current_url, PAGE)
        self.assertTrue(self.app.driver.execute_script("return window.__same_document === true"))
        self.assertEqual(self.slot(n), before)

    def test_a_plain_click_on_the_timeout_slot_keeps_the_page_working(self):
        self.press_button_and_wait(TIMEOUT_TEXT)  # nobody answers
        self.assertEqual(self.slot(1), [TIMEOUT_TEXT, TIMEOUT_TEXT])
        self.assert_click_keeps_the_page(1)
        with Responder(reply_of("192.0.2.2:8080")):
            self.press_button_and_wait("http://192.0.2.2:8080")

    def test_a_plain_click_on_a_host_and_port_entry_keeps_the_page_working(self):
        entries = ["myhost:8080", "localhost:8080", "ipc://localhost/send_and_receive_udp", "file:///etc/passwd",
                   "about:blank", "data:text/html,x"]
        with Responder(reply_of(*entries)):
            self.press_button_and_wait(entries[0])
        for n, entry in enumerate(entries, start=1):
            with self.subTest(entry):
                self.assertEqual(self.slot(n), [entry, entry])
                self.assert_click_keeps_the_page(n)
        with Responder(reply_of("192.0.2.2:8080")):
            self.press_button_and_wait("http://192.0.2.2:8080")

    def follow_slot_1_to(self, address):
        self.app.driver.find_element(By.ID, "serverLink1").click()
        self.app.wait().until(lambda d: d.current_url == address)

    def test_alt_left_brings_the_window_back_from_a_servers_page(self):
        with Site() as site, Responder(reply_of("192.0.2.2:8080")):
            self.press_button_and_wait("http://192.0.2.2:8080")
            self.follow_slot_1_to(site.url)
            self.app.wait().until(lambda d: d.title == "Ravolen server")
            self.press("Alt_L", "Left")
            self.app.wait().until(lambda d: self.on_the_list())
            self.app.wait().until(lambda d: self.app.text("serverContent1") == "http://192.0.2.2:8080")
            self.press("Alt_L", "Right")
            self.app.wait().until(lambda d: d.current_url == site.url and d.title == "Ravolen server")
            self.press("Alt_L", "Left")
            self.app.wait().until(lambda d: self.on_the_list())
            self.press_button_and_wait("http://192.0.2.2:8080")

    def test_alt_left_brings_the_window_back_from_a_server_that_does_not_answer(self):
        # Nothing listens on port 8081: the load fails and WebKit shows its error page.
        with Responder(reply_of("192.0.2.2:8081")):
            self.press_button_and_wait("http://192.0.2.2:8081")
            self.follow_slot_1_to("http://192.0.2.2:8081/")
            self.press("Alt_L", "Left")
            self.app.wait().until(lambda d: self.on_the_list())
            self.press_button_and_wait("http://192.0.2.2:8081")

    def test_f5_and_ctrl_r_reload_the_page(self):
        for keys in [("F5",), ("Control_L", "r")]:
            with self.subTest(keys):
                self.app.driver.execute_script("window.__same_document = true;")
                self.press(*keys)
                self.app.wait().until(lambda d: self.on_the_list() and d.execute_script(
                    "return window.__same_document === undefined"))
                self.app.wait(15).until(lambda d: self.app.text("serverContent1") == TIMEOUT_TEXT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
