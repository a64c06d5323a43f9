"""Downloads that a server's page starts: saved only where the person says in the save dialog."""

import contextlib
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from http_site import ATTACHMENT_PATH, CUT_ATTACHMENT_PATH, Site, attachment_bytes  # noqa: E402

DIALOG = "Save the download"
CONFIRMATION = ""  # the save dialog's question whether to replace a file and the window's notices have no title
EXISTING = "notes.txt"
EXISTING_BYTES = b"the person's own notes\n" * 100
PAUSE_AFTER_DIALOG = 3  # seconds in which the window refuses downloads after a dialog closed
KEYSYMS = {".": "period", "-": "minus", "_": "underscore"}


def viewable_windows():
    """Names of the top-level X windows on screen (GTK keeps some hidden ones)."""
    from Xlib import X, display, error
    screen = display.Display()
    names = []
    try:
        for window in screen.screen().root.query_tree().children:
            try:  # a window may go between the listing and the question
                if window.get_attributes().map_state == X.IsViewable:
                    names.append(window.get_wm_name())
            except error.BadWindow:
                continue
        return names
    finally:
        screen.close()


class Downloads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        # The person's home and download folder, as the desktop names it for GLib (xdg-user-dirs).
        home = tempfile.mkdtemp(prefix="ravolen-e2e-home-")
        cls.stack.callback(shutil.rmtree, home, ignore_errors=True)
        cls.folder = os.path.join(home, "Downloads")
        os.makedirs(cls.folder)
        config = os.path.join(home, "config")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as dirs:
            dirs.write(f'XDG_DOWNLOAD_DIR="{cls.folder}"\n')
        site = cls.stack.enter_context(Site())
        cls.site_url = site.url
        # Why the memory backend: the dialog keeps its own settings, and dconf would try to start a session bus.
        cls.app = cls.stack.enter_context(harness.AppSession(
            {"HOME": home, "XDG_CONFIG_HOME": config, "GSETTINGS_BACKEND": "memory"}))
        cls.app.driver.get(site.url)
        cls.app.wait().until(lambda d: d.title == "Ravolen server")

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def setUp(self):
        time.sleep(PAUSE_AFTER_DIALOG)  # after the previous test's dialog
        for name in os.listdir(self.folder):
            path = os.path.join(self.folder, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
        with open(os.path.join(self.folder, EXISTING), "wb") as existing:
            existing.write(EXISTING_BYTES)

    def folder_contents(self):
        """Every entry of the download folder, hidden ones too: name -> bytes (or "folder")."""
        contents = {}
        for name in os.listdir(self.folder):
            path = os.path.join(self.folder, name)
            if os.path.isdir(path):
                contents[name] = "folder"
            else:
                with open(path, "rb") as entry:
                    contents[name] = entry.read()
        return contents

    def untouched(self):
        return {EXISTING: EXISTING_BYTES}

    def start_download(self, name, path=ATTACHMENT_PATH):
        """The page asks for an attachment the way a hostile page would: in a frame, without a click."""
        self.app.driver.execute_script(
            "const frame = document.createElement('iframe');"
            "frame.src = arguments[0]; document.body.appendChild(frame);", path + name)

    def dialogs(self):
        return viewable_windows().count(DIALOG)

    def wait_for(self, condition, timeout=10):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out; windows {viewable_windows()}, folder {sorted(self.folder_contents())}")
            time.sleep(0.05)

    def press(self, *keys, window=DIALOG):
        harness.press_keys(window, *keys)
        time.sleep(0.1)  # the dialog handles the key before the next one comes

    def type_text(self, text):
        for character in text:
            self.press(KEYSYMS.get(character, character))

    def refusals(self):
        with open(self.app.log_path, encoding="utf-8", errors="replace") as log:
            return log.read().count("download: refused")

    def test_nothing_is_written_before_the_dialog_and_nothing_on_cancel(self):
        refused_before = self.refusals()
        self.start_download(EXISTING)
        self.wait_for(lambda: self.dialogs() == 1)
        time.sleep(1)  # time enough for the whole attachment to arrive
        self.assertEqual(self.folder_contents(), self.untouched())

        # A second download while the dialog is open is refused at once, not kept for later.
        self.start_download("second.bin")
        self.wait_for(lambda: self.refusals() == refused_before + 1)
        self.assertEqual(self.dialogs(), 1)

        self.press("Escape")
        self.wait_for(lambda: self.dialogs() == 0)
        # Nor does one come at once after the dialog: a page cannot keep the window behind dialogs.
        self.start_download("third.bin")
        self.wait_for(lambda: self.refusals() == refused_before + 2)
        time.sleep(1)
        self.assertEqual(viewable_windows(), [harness.APPLICATION_NAME])  # no dialog came back, no notice
        self.assertEqual(self.folder_contents(), self.untouched())

    def test_accept_writes_exactly_the_chosen_file(self):
        self.start_download(EXISTING)
        self.wait_for(lambda: self.dialogs() == 1)
        self.press("Control_L", "a")  # the name field has the focus, its name part selected
        self.type_text("saved.txt")
        self.press("Return")
        self.wait_for(lambda: self.dialogs() == 0)
        expected = {**self.untouched(), "saved.txt": attachment_bytes(EXISTING)}
        self.wait_for(lambda: self.folder_contents() == expected)
        time.sleep(0.5)
        self.assertEqual(self.folder_contents(), expected)

    def test_an_existing_file_is_replaced_only_once_the_person_confirms(self):
        self.start_download(EXISTING)
        self.wait_for(lambda: self.dialogs() == 1)
        self.press("Return")  # the name offered is the existing file's: the dialog asks first
        self.wait_for(lambda: CONFIRMATION in viewable_windows())
        self.press("Escape", window=CONFIRMATION)  # keep the file
        self.wait_for(lambda: CONFIRMATION not in viewable_windows())
        time.sleep(1)
        self.assertEqual(self.folder_contents(), self.untouched())
        self.assertEqual(self.dialogs(), 1)

        self.press("Return")
        self.wait_for(lambda: CONFIRMATION in viewable_windows())
        self.press("Return", window=CONFIRMATION)  # replace it
        self.wait_for(lambda: self.dialogs() == 0)
        self.wait_for(lambda: self.folder_contents() == {EXISTING: attachment_bytes(EXISTING)})
        self.assertEqual(viewable_windows(), [harness.APPLICATION_NAME])


    def test_a_failed_download_leaves_nothing(self):
        self.start_download("cut.bin", path=CUT_ATTACHMENT_PATH)
        self.wait_for(lambda: self.dialogs() == 1)
        self.press("Return")  # under the name offered, which no file has
        self.wait_for(lambda: self.dialogs() == 0)
        # While it arrives, the chosen name stays free: the engine writes in a hidden folder beside it.
        self.wait_for(lambda: len(self.folder_contents()) == 2)
        [(hidden, kind)] = [(name, kind) for name, kind in self.folder_contents().items() if name != EXISTING]
        self.assertTrue(hidden.startswith(".") and kind == "folder", hidden)
        # The server cuts the connection: the person is told, and nothing of the download is left.
        self.wait_for(lambda: CONFIRMATION in viewable_windows(), timeout=15)
        self.assertEqual(self.folder_contents(), self.untouched())
        self.press("Return", window=CONFIRMATION)
        self.wait_for(lambda: viewable_windows() == [harness.APPLICATION_NAME])


if __name__ == "__main__":
    unittest.main(verbosity=2)
