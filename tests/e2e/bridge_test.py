"""The page bridge in the real application: the discovery command's answers, refusals and overlapping calls."""

import contextlib
import http.server
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import isolated_session  # noqa: E402
from udp_responder import Responder  # noqa: E402

COMMAND = "send_and_receive_udp"
PAGE = "app://localhost/"
TIMEOUT_TEXT = '{"server_address": ["Timeout: No response received"]}'
OVERSIZE_TEXT = '{"server_address": ["Message too long (os error 90)"]}'
REPLY = b'{"server_address": ["192.0.2.2:8080"]}'


# Page side: a raw write of `size` bytes below the application data directory and, while it runs, sequential
# plugin:app|version calls; how many of them were answered before the write was, and the longest wait.
LARGE_WRITE_SCRIPT = """
const [size] = arguments;
const done = arguments[arguments.length - 1];
const bridge = window.__nativeBridge;
(async () => {
  const directory = await bridge.invoke('plugin:path|resolve_directory', {directory: 14});
  const version = await bridge.invoke('plugin:app|version', {});
  const bytes = new Uint8Array(size).fill(120);
  let writing = true, answered_during = 0, longest = 0;
  const wrong = [];
  const started = performance.now();
  const write = bridge.invoke('plugin:fs|write_text_file', bytes,
      {headers: {path: encodeURIComponent(directory + '/large.bin')}})
    .then(value => ({ok: true, value}), error => ({ok: false, value: String(error)}))
    .finally(() => { writing = false; });
  let last = performance.now();
  while (writing) {
    const answer = await bridge.invoke('plugin:app|version', {});
    const now = performance.now();
    if (answer !== version) wrong.push(String(answer));
    if (writing) { answered_during++; longest = Math.max(longest, now - last); }
    last = now;
  }
  done({write: await write, answered_during, longest, wrong, ms: performance.now() - started});
})().catch(error => done({write: {ok: false, value: String(error)}, answered_during: 0, wrong: []}));
"""


@contextlib.contextmanager
def remote_site():
    """A plain http site on 127.0.0.1 (inside the client namespace): a page that is not the embedded one."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"<!doctype html><title>remote</title><p>remote page</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/"
    finally:
        server.shutdown()
        server.server_close()


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.require_test_network()
        cls.stack = contextlib.ExitStack()
        cls.stack.enter_context(harness.virtual_display())
        # Answer the probe of the page's own first pass at once, so that no case meets it still waiting.
        with Responder(REPLY):
            cls.app = cls.stack.enter_context(harness.AppSession())
            cls.app.driver.set_script_timeout(30)
            cls.app.wait().until(lambda d: cls.app.text("serverContent1") == "http://192.0.2.2:8080")

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def setUp(self):
        if self.app.driver.current_url != PAGE:
            self.app.driver.get(PAGE)

    def test_reply_reaches_the_page_byte_for_byte_as_a_string(self):
        cases = [
            ("server's JSON", REPLY, REPLY.decode()),
            ("quotes, backslashes, control characters",
             b'{"server_address": ["a\\"b\\\\c"]}\t"\\\x00\x01\x08\x0c\x1b\x1f\x7f/\r\n',
             '{"server_address": ["a\\"b\\\\c"]}\t"\\\x00\x01\x08\x0c\x1b\x1f\x7f/\r\n'),
            ("non-ASCII and a trailing line break", "Grüße, 服务器 \U0001F5A5\u2028\n".encode(),
             "Grüße, 服务器 \U0001F5A5\u2028\n"),
            ("ill-formed UTF-8 replaced, one U+FFFD per maximal subpart", b"a\xffb\xe4\xb8c\xf0\x9f\x98\xc3",
             "a\ufffdb\ufffdc\ufffd\ufffd"),
            ("an empty datagram", b"", ""),
            ("exactly 1024 bytes", b"x" * 1023 + b"\n", "x" * 1023 + "\n"),
            ("1025 bytes fail the receive", b"y" * 1025, OVERSIZE_TEXT),
            ("a reply that is no JSON", b"not json", "not json"),
        ]
        for label, datagram, expected in cases:
            with self.subTest(label), Responder(datagram) as responder:
                outcome = self.app.invoke(COMMAND)
                self.assertEqual(outcome["ok"], True, outcome["text"])
                self.assertEqual(outcome["type"], "string")
                self.assertEqual(outcome["value"], expected)
                probes = responder.wait_for_probes(1)
                self.assertEqual([(p.address, p.payload) for p in probes], [("192.0.2.1", b"Ravolen App")])

    def test_no_reply_gives_the_timeout_text_after_three_seconds(self):
        with Responder() as silent:
            outcome = self.app.invoke(COMMAND)
            self.assertEqual(len(silent.wait_for_probes(1)), 1)
        self.assertEqual((outcome["ok"], outcome["value"]), (True, TIMEOUT_TEXT))
        self.assertGreaterEqual(outcome["ms"], 3000)
        self.assertLess(outcome["ms"], 6000)

    def test_unknown_names_are_rejected_as_not_found(self):
        names = ["nope", "Send_and_receive_udp", "send_and_receive_udp ", "send_and_receive_udpx",
                 " send_and_receive_udp", "send_and_receive_ud", "send/and?receive#udp", "ünknown", "",
                 ".", "..", "...", "%2e", "%2E%2e", "./..", "a/../b"]
        with Responder(REPLY) as responder:
            for name in names:
                with self.subTest(name=name):
                    outcome = self.app.invoke(name)
                    self.assertEqual((outcome["ok"], outcome["value"]), (False, f"Command {name} not found"))
            time.sleep(0.3)
            self.assertEqual(responder.probes, [], "a rejected name sent a probe")
        self.assert_still_on_the_page_and_answering()

    def fetch(self, url, method="POST", body="'{}'", headers=None):
        """A plain request from the page's script; `body` is a script expression. Gives {status, body}."""
        return self.app.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"const options = {{method: arguments[1], headers: arguments[2] || {{}}}};"
            f"if (arguments[1] !== 'GET' && arguments[1] !== 'HEAD') options.body = {body};"
            "fetch(arguments[0], options)"
            ".then(r => r.text().then(t => done({status: r.status, body: t})), e => done({status: 0, body: String(e)}));",
            url, method, headers)

    def assert_still_on_the_page_and_answering(self):
        self.assertEqual(self.app.driver.current_url, PAGE)
        self.assertEqual(self.app.text("startServerButton"), "Update Ravolen Servers")
        self.assertEqual(self.app.invoke("nope")["value"], "Command nope not found")

    def test_hostile_requests_are_answered_and_the_window_stays(self):
        deep = "'['.repeat(100000) + ']'.repeat(100000)"
        cases = [
            ("a name that is not UTF-8", "ipc://localhost/%FF", "POST", "'{}'", None,
             400, "Command \ufffd not found"),
            ("a name with a cut sequence", "ipc://localhost/%E4%B8x", "POST", "'{}'", None,
             400, "Command \ufffdx not found"),
            ("a GET", "ipc://localhost/send_and_receive_udp", "GET", None, None,
             405, "the bridge takes calls only as POST requests"),
            ("a PUT", "ipc://localhost/send_and_receive_udp", "PUT", "'{}'", None,
             405, "the bridge takes calls only as POST requests"),
            ("20 MB of '[' to an unknown command", "ipc://localhost/nope", "POST", "'['.repeat(20 << 20)", None,
             400, "Command nope not found"),
            ("a deeply nested body to an unknown command", "ipc://localhost/nope", "POST", deep, None,
             400, "Command nope not found"),
            ("a deeply nested body to a service command", "ipc://localhost/plugin%3Apath%7Cjoin", "POST", deep,
             {"Content-Type": "application/json"},
             400, "the call's arguments nest deeper than 128 arrays or objects"),
            ("20 MB of '[' to a service command", "ipc://localhost/plugin%3Apath%7Cjoin", "POST",
             "'['.repeat(20 << 20)", {"Content-Type": "application/json"},
             400, "the call's arguments nest deeper than 128 arrays or objects"),
        ]
        with Responder(REPLY) as responder:
            for label, url, method, body, headers, status, text in cases:
                with self.subTest(label):
                    answer = self.fetch(url, method, body, headers)
                    self.assertEqual((answer["status"], json.loads(answer["body"])), (status, text))
                    self.assert_still_on_the_page_and_answering()
            time.sleep(0.3)
            self.assertEqual(responder.probes, [], "a refused request sent a probe")

    def test_a_path_header_that_is_not_utf8_gets_an_error(self):
        for header in ["%FF", "%2F%C3%28", "%ED%A0%80"]:
            with self.subTest(header=header):
                outcome = self.app.invoke("plugin:fs|write_text_file", raw=b"text", headers={"path": header})
                self.assertEqual(outcome["ok"], False)
                self.assertIn("\ufffd", outcome["value"])
                self.assert_still_on_the_page_and_answering()

    def test_arguments_change_nothing(self):
        calls = [
            ("JSON object", {"address": "203.0.113.7:5959", "timeout": 0, "nested": {"a": [1, 2]}}, None, None),
            ("raw bytes with headers", None, b"\x00\x01payload", {"path": "%2Fetc%2Fpasswd", "options": "{}"}),
            ("a lone surrogate, which is no valid JSON text", {"x": "\ud800"}, None, None),
            ("deep nesting", {"x": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}, None, None),
        ]
        for label, args, raw, headers in calls:
            with self.subTest(label), Responder(REPLY) as responder:
                outcome = self.app.invoke(COMMAND, args, raw=raw, headers=headers)
                self.assertEqual((outcome["ok"], outcome["value"]), (True, REPLY.decode()))
                self.assertEqual([p.payload for p in responder.wait_for_probes(1)], [b"Ravolen App"])

    def test_overlapping_calls_are_answered_each_on_its_own_and_the_window_stays_responsive(self):
        with Responder((b"slow", 2.0), (b"fast", 0.0)) as responder:
            self.app.start_invoke("slow", COMMAND)
            self.assertEqual(len(responder.wait_for_probes(1)), 1)
            self.app.start_invoke("fast", COMMAND)
            self.app.start_invoke("unknown", "nope")
            unknown = self.app.invoke_outcome("unknown")
            fast = self.app.invoke_outcome("fast")
            # The page's script thread runs while the first call waits in the native task.
            self.assertIsNone(self.app.driver.execute_script("return window.__calls.slow || null"))
            self.assertEqual(self.app.text("startServerButton"), "Update Ravolen Servers")
            slow = self.app.invoke_outcome("slow")
            probes = responder.wait_for_probes(2)
        self.assertEqual((unknown["ok"], unknown["value"]), (False, "Command nope not found"))
        self.assertEqual((fast["ok"], fast["value"]), (True, "fast"))
        self.assertEqual((slow["ok"], slow["value"]), (True, "slow"))
        self.assertLess(unknown["ms"], 1000)
        self.assertGreaterEqual(slow["ms"], 2000)
        self.assertNotEqual(probes[0].port, probes[1].port, "two calls shared one socket")

    def test_reload_while_a_call_waits_leaves_the_next_call_working(self):
        earlier_lines = len(self.app.console_lines())
        with Responder((b"before reload", 1.5), (REPLY, 0.0)) as responder:
            self.app.start_invoke("orphan", COMMAND)
            responder.wait_for_probes(1)
            self.app.driver.refresh()
            outcome = self.app.invoke(COMMAND)
            self.assertEqual((outcome["ok"], outcome["value"]), (True, REPLY.decode()))
            time.sleep(1.5)  # the first call's answer has come by now, and found no caller in the new page
            self.assertIsNone(self.app.driver.execute_script("return window.__calls || null"))
            self.assertEqual(self.app.invoke("nope")["value"], "Command nope not found")
        self.assertEqual([line for line in self.app.console_lines()[earlier_lines:] if "CONSOLE JS ERROR" in line], [])

    def test_a_remote_page_gets_no_command_and_the_embedded_page_works_again(self):
        with remote_site() as address, Responder(REPLY) as responder:
            self.app.driver.get(address)
            self.app.wait().until(lambda d: d.execute_script("return document.readyState") == "complete")
            self.assertEqual(self.app.driver.current_url, address)
            self.assertEqual(self.app.driver.execute_script("return typeof window.__nativeBridge"), "object",
                             "the bridge script is not in the remote page, so the refusal is not shown")
            # The engine blocks the page's requests of the bridge scheme before they leave its web process.
            for name in [COMMAND, "plugin:path|join", "plugin:fs|exists", "nope"]:
                with self.subTest(name=name):
                    outcome = self.app.invoke(name, {"paths": ["/a", "b"], "path": "/"})
                    self.assertEqual((outcome["ok"], outcome["text"]), (False, "TypeError: Load failed"))
            # Without the page script's help, a plain request to the bridge is blocked just the same.
            direct = self.app.driver.execute_async_script(
                "const done = arguments[0];"
                "fetch('ipc://localhost/send_and_receive_udp', {method: 'POST', body: '{}',"
                " headers: {'Content-Type': 'application/json'}})"
                ".then(r => r.text().then(t => done({ok: r.ok, body: t})), e => done({ok: false, body: String(e)}));")
            self.assertFalse(direct["ok"], direct["body"])
            time.sleep(0.3)
            self.assertEqual(responder.probes, [], "a remote page's call sent a probe")

            self.app.driver.get(PAGE)
            self.app.wait().until(lambda d: self.app.text("serverContent1") == "http://192.0.2.2:8080")
            outcome = self.app.invoke(COMMAND)
            self.assertEqual((outcome["ok"], outcome["value"]), (True, REPLY.decode()))
            joined = self.app.invoke("plugin:path|join", {"paths": ["/a", "b"]})
            self.assertEqual((joined["ok"], joined["value"]), (True, "/a/b"))

    def test_a_remote_pages_large_body_never_reaches_the_window(self):
        size = 512 << 20
        with remote_site() as address:
            self.app.driver.get(address)
            self.app.wait().until(lambda d: d.execute_script("return document.readyState") == "complete")
            pid = self.app.ui_process_id()
            before = harness.status_kib(pid, "VmHWM")
            refused = self.app.driver.execute_async_script(
                "const done = arguments[1];"
                "fetch('ipc://localhost/nope', {method: 'POST', mode: 'no-cors', body: new Uint8Array(arguments[0])})"
                ".then(r => done('answered ' + r.status), e => done(String(e)));", size)
            self.assertEqual(refused, "TypeError: Load failed")
            # A copy of the body in the UI process would raise its peak by the body's size at least.
            self.assertLess(harness.status_kib(pid, "VmHWM") - before, (size >> 10) // 4)
            self.app.driver.get(PAGE)
            self.app.wait().until(lambda d: d.execute_script("return !!window.__nativeBridge"))
            self.assertEqual(self.app.invoke("nope")["value"], "Command nope not found")

    def test_small_calls_are_answered_while_a_large_body_arrives(self):
        self.app.driver.set_script_timeout(180)
        try:
            outcome = self.app.driver.execute_async_script(LARGE_WRITE_SCRIPT, 64 << 20)
        finally:
            self.app.driver.set_script_timeout(30)
        self.assertTrue(outcome["write"]["ok"], outcome["write"])
        self.assertEqual(outcome["wrong"], [])
        # Calls started after the write was sent were answered before the write's own answer.
        self.assertGreater(outcome["answered_during"], 10, outcome)

    def test_a_failed_send_rejects_the_call_with_the_error_text(self):
        outcome = isolated_session.run()
        self.assertEqual(outcome["invoke"]["ok"], False)
        self.assertEqual(outcome["invoke"]["value"], "Network is unreachable (os error 101)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
