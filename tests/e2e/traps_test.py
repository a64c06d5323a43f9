"""Whatever a server's page does, one key brings the window back to the list page, and its start-up pass runs."""

import contextlib
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from bridge_test import LARGE_WRITE_SCRIPT  # noqa: E402
from trap_site import TrapSite, trap_window  # noqa: E402

MEMORY_LIMIT_MIB = 2048  # the limit of a page of another origin in framework/src/gtk/page_traps.cpp


class Traps(unittest.TestCase):
    """Each case runs the application afresh: WebDriver's session ends with a web process that the window ends."""

    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        cls.site = cls.stack.enter_context(TrapSite())

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def test_one_key_leaves_a_page_that_shows_a_dialog_or_never_answers(self):
        cases = [
            ("/alert-loop", ("Alt_L", "Left")),  # a dialog is on screen when the key comes
            ("/alert-loop", ("Alt_L", "Home")),
            ("/alert-spin", ("Alt_L", "Left")),  # answers its dialogs at once and never returns
            ("/history-flood", ("Alt_L", "Home")),  # the list page is out of the engine's history
            ("/endless-script", ("Alt_L", "Left")),
            ("/endless-script", ("Alt_L", "Right")),
            ("/endless-script", ("F5",)),
            ("/endless-script", ("Control_L", "r")),
            ("/endless-script", ("Alt_L", "Home")),
        ]
        for path, keys in cases:
            with self.subTest(path=path, keys=keys), trap_window(self.site) as window:
                window.visit(path)
                time.sleep(0.3)  # the trap holds the window by now
                window.press_and_time_home(*keys)  # the list page's start-up pass ran again
                if path == "/history-flood":
                    made = window.logged("trap history entries")  # "... MADE LENGTH"
                    self.assertEqual(made[-1].split()[3:], ["1000", "100"], "the list page left the history")
                if path == "/alert-loop":  # the page answered: the session lives on
                    self.assertTrue(window.on_the_list())
                if path == "/endless-script":  # the keys reach the view that took the ended one's place
                    window.press_and_time_home("F5")

    def test_a_page_that_loops_on_alert_shows_at_most_three_dialogs(self):
        with trap_window(self.site) as window:
            window.visit("/alert-loop")
            for _ in range(5):  # a person closing each dialog as it comes
                time.sleep(0.4)
                harness.press_keys(harness.APPLICATION_NAME, "Escape")
            time.sleep(0.4)
            waits = [int(line.split()[-1]) for line in window.logged("trap alert returned")]
            shown = [ms for ms in waits if ms >= 200]
            self.assertEqual(len(shown), 3, waits)
            self.assertEqual(waits[:3], shown, "the first three dialogs are shown")
            self.assertGreater(len(waits), 10, "later ones are answered at once")
            window.press_and_time_home("Alt_L", "Home")
            self.assertTrue(window.on_the_list())

    def test_a_heap_bomb_is_ended_before_its_limit_and_the_list_comes_back(self):
        for path in ["/heap-bomb", "/heap-bomb-yielding"]:
            with self.subTest(path), trap_window(self.site) as window:
                window.visit(path)
                _, peak = window.wait_home_watching_memory()
                self.assertLess(peak, MEMORY_LIMIT_MIB)
                ended = window.ended_web_processes()
                self.assertTrue(any("loading app://localhost/" in line for line in ended), ended)

    def test_the_embedded_pages_own_large_write_is_not_ended_by_the_server_pages_limit(self):
        # 768 MiB from the page takes its web process past the limit of a page of another origin.
        with trap_window(self.site) as window:
            window.app.driver.set_script_timeout(600)
            outcome = window.app.driver.execute_async_script(LARGE_WRITE_SCRIPT, 768 << 20)
            self.assertTrue(outcome["write"]["ok"], outcome["write"])
            self.assertEqual(outcome["wrong"], [])
            self.assertEqual(window.ended_web_processes(), [])
            self.assertTrue(window.on_the_list())


if __name__ == "__main__":
    unittest.main(verbosity=2)
