#!/usr/bin/python3
"""Page tests in WebKitGTK: the built page, served on 127.0.0.1 with the application's script policy,
driven through WebKitWebDriver and MiniBrowser, with stand_in.js in place of the native bridge.

Usage: test_page.py DIST_DIR WORK_DIR   (DISPLAY must name a running X server)
"""
import http.server
import json
import os
import sys
import threading
import time
import unittest
import urllib.parse
import warnings

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

DIST, WORK = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
POLICY = ("default-src 'self' ipc: ipc://localhost; img-src 'self' data: asset: asset://localhost; "
          "script-src 'self'")
PARENT = "/home/tëster/App Data"
APPDATA = PARENT + "/Ravolen"
CONFIG = APPDATA + "/config.json"
DEFAULT_TEXT = b'{ "server_address": [""] }'
PLACEHOLDER = "Looking for servers..."
TIMEOUT_ANSWER = '{"server_address": ["Timeout: No response received"]}'
UDP = "send_and_receive_udp"


class Handler(http.server.BaseHTTPRequestHandler):
    scenarios = {}

    def log_message(self, *args):
        pass

    def send(self, body, kind, policy=False):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        if policy:
            self.send_header("Content-Security-Policy", POLICY)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/index.html":
            case = urllib.parse.parse_qs(url.query)["case"][0]
            with open(os.path.join(DIST, "index.html"), "rb") as f:
                page = f.read()
            stand_in = f'<script src="/scenario/{case}.js"></script><script src="/stand_in.js"></script>'.encode()
            marker = b'<script type="module"'
            assert page.count(marker) == 1
            self.send(page.replace(marker, stand_in + marker), "text/html; charset=utf-8", policy=True)
        elif url.path.startswith("/scenario/"):
            case = url.path[len("/scenario/"):-len(".js")]
            self.send(f"window.__scenario = {json.dumps(self.scenarios[case])};".encode(), "text/javascript")
        elif url.path == "/stand_in.js":
            with open(os.path.join(HERE, "stand_in.js"), "rb") as f:
                self.send(f.read(), "text/javascript")
        elif url.path.startswith("/assets/"):
            kinds = {".js": "text/javascript", ".css": "text/css"}
            with open(os.path.join(DIST, url.path.lstrip("/")), "rb") as f:
                self.send(f.read(), kinds[os.path.splitext(url.path)[1]])
        else:
            self.send_error(404)


def settings_file(content):
    """A scenario part: the application data directory exists and holds config.json with these bytes."""
    data = content if isinstance(content, bytes) else json.dumps(content).encode()
    return {"dirs": [PARENT, APPDATA], "files": {CONFIG: list(data)}}


def slots_of(*shown):
    """Seven (link target, text) pairs: the shown forms given, then blank slots."""
    return [(s, s) if s else ("#", "") for s in shown] + [("#", "")] * (7 - len(shown))


def udp_answer(addresses):
    return {"answer": json.dumps({"server_address": addresses})}


def start_browser(log_name, theme=None):
    """A WebKitWebDriver session on MiniBrowser; a GTK theme ending in ":dark" makes the page prefer dark."""
    # Debian's client warns about its own defaults; the warnings say nothing about the page.
    warnings.simplefilter("ignore", DeprecationWarning)
    options = webdriver.WebKitGTKOptions()
    options.set_capability("browserName", "MiniBrowser")
    saved = os.environ.get("GTK_THEME")
    if theme:
        os.environ["GTK_THEME"] = theme  # the driver and the browser inherit it
    try:
        return webdriver.WebKitGTK(options=options, service_log_path=os.path.join(WORK, log_name))
    finally:
        if saved is None:
            os.environ.pop("GTK_THEME", None)
        else:
            os.environ["GTK_THEME"] = saved


class PageTest(unittest.TestCase):
    driver = None
    server = None
    count = 0

    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.driver = start_browser("webdriver.log", theme="Adwaita")

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()

    # Helpers.
    def open_page(self, **scenario):
        scenario.setdefault("appdata", APPDATA)
        scenario.setdefault("dirs", [PARENT])
        PageTest.count += 1
        case = f"c{PageTest.count}"
        Handler.scenarios[case] = scenario
        self.driver.get(f"http://127.0.0.1:{self.server.server_port}/index.html?case={case}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_for(self, script, *args, timeout=10):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.02).until(lambda d: d.execute_script(script, *args))

    def calls(self, name=None):
        calls = self.js("return window.__record.calls;")
        return [c for c in calls if name is None or c["name"] == name]

    def wait_udp_calls(self, n):
        self.wait_for("return window.__record.calls.filter(c => c.name === arguments[0]).length >= arguments[1];",
                      UDP, n)

    def wait_response_logs(self, n):
        """The response line is logged right before the final drawing, in the same task."""
        self.wait_for("return window.__record.console.filter(l => l.items[0] === 'Response from native function:')"
                      ".length >= arguments[0];", n)

    def wait_slot1(self, text):
        self.wait_for("return document.getElementById('serverContent1').textContent === arguments[0];", text)

    def release(self, name, index):
        self.js("window.__release(arguments[0], arguments[1]);", name, index)

    def slots(self):
        return [tuple(pair) for pair in self.js(
            "return [1,2,3,4,5,6,7].map(n => [document.getElementById('serverLink' + n).getAttribute('href'),"
            " document.getElementById('serverContent' + n).textContent]);")]

    def console_lines(self, level=None):
        lines = self.js("return window.__record.console;")
        return [l["items"] for l in lines if level is None or l["level"] == level]

    def assert_clean(self):
        """No script error, no refused resource, nothing logged at a level the page never uses."""
        levels = {l["level"] for l in self.js("return window.__record.console;")}
        self.assertLessEqual(levels, {"log", "error"})
        self.assertEqual(self.js("return window.__record.violations;"), [])

    def parse_error_of(self, text):
        return self.js("try { JSON.parse(arguments[0]); } catch (e) { return e.message; }", text)

    # Tests.
    def test_page_before_first_pass(self):
        # Settings are held back, so the markup shows as written.
        self.open_page(hold={"plugin:path|resolve_directory": [0]})
        self.wait_for("return window.__record.calls.length === 1;")
        self.assertEqual(self.driver.title, "Ravolen")
        self.assertEqual(self.js("return document.querySelector('h1').textContent;"), "Welcome to Ravolen")
        self.assertEqual(self.js("return document.getElementById('startServerButton').textContent;"),
                         "Update Ravolen Servers")
        self.assertEqual(self.slots(), [("#", "Updating Ravolen Servers...")] + [("#", "")] * 6)
        # The style sheet applies under the policy and keeps empty slot rows one line (1.75em) high.
        self.assertEqual(self.js("return getComputedStyle(document.documentElement).backgroundColor;"),
                         "rgb(246, 246, 246)")
        heights = self.js("return [1,2,3,4,5,6,7].map(n => "
                          "document.getElementById('serverLink' + n).parentElement.getBoundingClientRect().height);")
        self.assertEqual(heights, [28] * 7)
        # The logo is a data URL that the policy admits and that decodes to an SVG of the right size.
        # WebKit reports an SVG's natural size scaled to the rendered height, so compare the aspect ratio.
        self.wait_for("return document.querySelector('img.logo.ravolen').complete;")
        width, height, alt, is_svg = self.js(
            "const i = document.querySelector('img.logo.ravolen');"
            " return [i.naturalWidth, i.naturalHeight, i.alt, i.src.startsWith('data:image/svg+xml,')];")
        self.assertGreater(height, 0)
        self.assertAlmostEqual(width / height, 416 / 110.476, delta=0.02)
        self.assertEqual([alt, is_svg], ["Ravolen logo", True])
        # A blank slot's "#" keeps the page where it is.
        page_url = self.driver.current_url
        self.js("document.getElementById('serverLink3').click();")
        self.assertEqual(self.driver.current_url, page_url + "#")
        self.assertEqual(self.js("return window.__record.calls.length;"), 1)
        self.assert_clean()

    def computed_colours(self):
        """Root, button and link colours, the link's while hovered, and the logo's hover glow."""
        self.open_page(**settings_file({"server_address": ["10.0.0.1"]}))
        self.wait_response_logs(1)
        colours = self.js(
            "const css = (selector, property) => getComputedStyle(document.querySelector(selector))[property];"
            " return {root: [css(':root', 'color'), css(':root', 'backgroundColor')],"
            " button: [css('button', 'color'), css('button', 'backgroundColor'), css('button', 'boxShadow')],"
            " link: css('#serverLink1', 'color')};")
        ActionChains(self.driver).move_to_element(self.driver.find_element("id", "serverContent1")).perform()
        self.wait_for("return document.querySelector('#serverLink1:hover') !== null;")
        colours["link_hover"] = self.js("return getComputedStyle(document.getElementById('serverLink1')).color;")
        colours["logo_glow"] = self.js("return [...document.styleSheets].flatMap(s => [...s.cssRules])"
                                       ".filter(r => r.selectorText === '.logo.ravolen:hover').map(r => r.style.filter);")
        return colours

    def test_colour_schemes(self):
        light = self.computed_colours()
        dark_driver = start_browser("webdriver-dark.log", theme="Adwaita:dark")
        try:
            light_driver, PageTest.driver = PageTest.driver, dark_driver
            self.assertTrue(self.js("return matchMedia('(prefers-color-scheme: dark)').matches;"))
            dark = self.computed_colours()
        finally:
            PageTest.driver = light_driver
            dark_driver.quit()
        shadow = "rgba(0, 0, 0, 0.2) 0px 2px 2px 0px"
        glow = ["drop-shadow(rgb(36, 200, 219) 0px 0px 2em)"]
        self.assertEqual(light, {
            "root": ["rgb(15, 15, 15)", "rgb(246, 246, 246)"],
            "button": ["rgb(15, 15, 15)", "rgb(255, 255, 255)", shadow],
            "link": "rgb(100, 108, 255)", "link_hover": "rgb(83, 91, 242)", "logo_glow": glow})
        self.assertEqual(dark, {
            "root": ["rgb(246, 246, 246)", "rgb(47, 47, 47)"],
            "button": ["rgb(255, 255, 255)", "rgba(15, 15, 15, 0.596)", shadow],
            "link": "rgb(100, 108, 255)", "link_hover": "rgb(36, 200, 219)", "logo_glow": glow})

    def test_discovery_pass(self):
        parse_failure = "Failed to call native function: " + self.parse_error_of("not json") + \
            " - response: not json"
        cases = [
            # name, scenario, first drawing (None: not checked), final slots
            ("default settings, one numeric reply", {"udp": [udp_answer(["192.168.1.20:8080"])]},
             slots_of(PLACEHOLDER), slots_of("http://192.168.1.20:8080")),
            ("time-out text", {"udp": [{"answer": TIMEOUT_ANSWER}]},
             slots_of(PLACEHOLDER), slots_of("Timeout: No response received")),
            ("saved A and B, discovered C",
             {**settings_file({"server_address": ["https://a.example", "10.0.0.2"]}),
              "udp": [udp_answer(["host-c:8000"])]},
             slots_of("https://a.example", "http://10.0.0.2", PLACEHOLDER),
             slots_of("https://a.example", "http://10.0.0.2", "host-c:8000")),
            ("two leading empty entries and A, discovered B",
             {**settings_file({"server_address": ["", "", "10.0.0.1"]}), "udp": [udp_answer(["10.0.0.9"])]},
             slots_of("", "http://10.0.0.1", PLACEHOLDER), slots_of("http://10.0.0.1", "http://10.0.0.9")),
            ("seven saved entries hide the placeholder and the reply",
             {**settings_file({"server_address": [f"10.0.0.{i}" for i in range(1, 8)]}),
              "udp": [udp_answer(["10.9.9.9"])]},
             slots_of(*[f"http://10.0.0.{i}" for i in range(1, 8)]),
             slots_of(*[f"http://10.0.0.{i}" for i in range(1, 8)])),
            ("empty reply array", {"udp": [udp_answer([])]}, slots_of(PLACEHOLDER), slots_of()),
            ("saved and discovered duplicate shows twice",
             {**settings_file({"server_address": ["10.0.0.5"]}), "udp": [udp_answer(["10.0.0.5"])]},
             None, slots_of("http://10.0.0.5", "http://10.0.0.5")),
            ("empty values in the reply, one leading empty text dropped",
             {"udp": [{"answer": '{"server_address": ["", null, false, 0, "10.0.0.3"]}'}]},
             None, slots_of("", "", "", "http://10.0.0.3")),
            ("a reply whose server_address is one text", {"udp": [{"answer": '{"server_address": "10.1.1.1"}'}]},
             None, slots_of("http://10.1.1.1")),
            ("reply that is JSON but no object",
             {**settings_file({"server_address": ["10.0.0.9"]}), "udp": [{"answer": '["10.3.3.3"]'}]},
             None, slots_of("http://10.0.0.9")),
            ("reply object without server_address",
             {**settings_file({"server_address": ["10.0.0.9"]}), "udp": [{"answer": '{"servers": ["10.3.3.3"]}'}]},
             None, slots_of("http://10.0.0.9")),
            ("rejected call keeps the first drawing",
             {**settings_file({"server_address": ["10.0.0.7"]}), "udp": [{"reject": "Network is unreachable"}]},
             None, [("http://10.0.0.7", "Failed to call native function: Network is unreachable"),
                    (PLACEHOLDER, PLACEHOLDER)] + slots_of()[2:]),
            ("non-JSON reply keeps the first drawing",
             {**settings_file({"server_address": ["10.0.0.8"]}), "udp": [{"answer": "not json"}]},
             None, [("http://10.0.0.8", parse_failure), (PLACEHOLDER, PLACEHOLDER)] + slots_of()[2:]),
            ("non-JSON reply with the placeholder in slot 1", {"udp": [{"answer": "not json"}]},
             None, [(PLACEHOLDER, parse_failure)] + slots_of()[1:]),
            ("markup in an entry shows as text",
             {**settings_file({"server_address": ["<b>x</b>"]}), "udp": [udp_answer(["<i>y</i>"])]},
             None, slots_of("<b>x</b>", "<i>y</i>")),
        ]
        for name, scenario, first, final in cases:
            with self.subTest(name):
                self.open_page(hold={UDP: [0]}, **scenario)
                self.wait_udp_calls(1)
                if first is not None:
                    self.assertEqual(self.slots(), first)
                self.release(UDP, 0)
                step = scenario["udp"][0]
                if "reject" in step or step["answer"] == "not json":
                    self.wait_slot1(final[0][1])  # a notice, and no final drawing
                else:
                    self.wait_response_logs(1)
                self.assertEqual(self.slots(), final)
                udp = self.calls(UDP)
                self.assertEqual([(c["args"], c["options"]) for c in udp], [({}, "<absent>")])
                self.assertEqual(self.js("return document.querySelectorAll('main b, main i').length;"), 0)
                self.assert_clean()

    def test_failure_log_lines(self):
        self.open_page(udp=[{"reject": "Network is unreachable"}])
        self.wait_slot1("Failed to call native function: Network is unreachable")
        self.assertIn(["Failed to call native function:", "Network is unreachable"], self.console_lines("error"))

        self.open_page(udp=[{"answer": "{oops"}])
        message = self.parse_error_of("{oops")
        self.wait_slot1("Failed to call native function: " + message + " - response: {oops")
        errors = self.console_lines("error")
        self.assertEqual(len(errors), 1)
        self.assertEqual(errors[0][1:], ["SyntaxError: " + message, "{oops"])

        self.open_page(udp=[udp_answer(["10.4.4.4"])])
        self.wait_response_logs(1)
        self.assertIn(["Response from native function:", '{"server_address":["10.4.4.4"]}'], self.console_lines("log"))

    def test_outside_the_application(self):
        self.open_page(bridge=False)
        notice = "Find Ravolen Servers works only from Ravolen application, not from the web browser."
        self.wait_slot1(notice)
        self.assertEqual(self.slots(), [("#", notice)] + [("#", "")] * 6)
        self.assertEqual([l[0] for l in self.console_lines()], ["Error reading or creating config file:"])
        self.assert_clean()

    def test_missing_slot_elements(self):
        self.open_page(remove_ids=["serverLink3", "serverContent5"], udp=[udp_answer(["a", "b", "c", "d", "e", "f"])])
        self.wait_response_logs(1)
        errors = [l for l in self.console_lines("error") if l[0].startswith("Element id")]
        # Both drawings report the missing elements and draw the other slots.
        self.assertEqual(errors, [["Element id serverLink3 was not found."],
                                  ["Element id serverContent5  was not found."]] * 2)
        shown = self.js("return [1,2,4,6,7].map(n => document.getElementById('serverContent' + n).textContent);")
        self.assertEqual(shown, ["a", "b", "d", "f", ""])
        # A slot whose text element is missing is skipped as a whole.
        self.assertEqual(self.js("return document.getElementById('serverLink5').getAttribute('href');"), "#")

        for removed, message in [("serverContent1", "Element id 'serverContent' was not found."),
                                 ("serverLink1", "Element id 'serverLink' was not found.")]:
            with self.subTest(removed):
                self.open_page(remove_ids=[removed])
                self.wait_for("return window.__record.console.some(l => l.items[0] === arguments[0]);", message)
                time.sleep(0.1)
                self.assertEqual(self.calls(UDP), [])

    def test_settings_file(self):
        written_path = urllib.parse.quote(CONFIG, safe="-_.!~*'()")
        cases = [
            # name, scenario, expected console lines (level, first item, second item), saved shown, file bytes
            ("first start", {}, [
                ("log", "Created app data directory:", APPDATA),
                ("log", "Created default config file:", CONFIG),
                ("log", "Config file content:", DEFAULT_TEXT.decode()),
            ], [], DEFAULT_TEXT),
            ("empty file", settings_file(b""), [("error", "Error reading config file:", CONFIG)], [], b""),
            ("blanks only", settings_file(b"  \n\t "), [
                ("log", "Config file content:", "  \n\t "),
                ("error", "Error reading or creating config file:", "SyntaxError"),
            ], [], b"  \n\t "),
            ("byte-order mark, read as an array of byte values",
             {**settings_file(b'\xef\xbb\xbf{"server_address": ["10.2.2.2"]}'), "read_as": "array"},
             [("log", "Config file content:", '{"server_address": ["10.2.2.2"]}')], ["http://10.2.2.2"], None),
            ("malformed UTF-8, read as an array buffer",
             {**settings_file(b'{"server_address": ["ab\xffc"]}'), "read_as": "arraybuffer"},
             [("log", "Config file content:", '{"server_address": ["ab\ufffdc"]}')], ["ab\ufffdc"], None),
            ("JSON that is no object", settings_file(b'"10.0.0.1"'),
             [("log", "Config file content:", '"10.0.0.1"')], [], None),
            ("several addresses in file order",
             settings_file(b'{"server_address": ["c.example", "10.0.0.1", "a.example"], "other": 1}'),
             [("log", "Config file content:",
               '{"server_address": ["c.example", "10.0.0.1", "a.example"], "other": 1}')],
             ["c.example", "http://10.0.0.1", "a.example"], None),
            ("directory cannot be created", {"dirs": []},
             [("error", "Error reading or creating config file:", "No such file or directory (os error 2)")],
             [], None),
        ]
        for name, scenario, lines, saved, file_bytes in cases:
            with self.subTest(name):
                self.open_page(hold={UDP: [0]}, **scenario)
                self.wait_udp_calls(1)
                got = [(l["level"], *l["items"]) for l in self.js("return window.__record.console;")]
                self.assertEqual(len(got), len(lines), got)
                for (level, first, second), line in zip(lines, got):
                    self.assertEqual(line[:2], (level, first))
                    self.assertEqual(len(line), 3)
                    if second == "SyntaxError":
                        self.assertTrue(line[2].startswith("SyntaxError: "), line)
                    else:
                        self.assertEqual(line[2], second)
                # The pass goes on: the saved entries, then the placeholder.
                self.assertEqual(self.slots(), slots_of(*saved, PLACEHOLDER))
                writes = self.calls("plugin:fs|write_text_file")
                if name == "first start":
                    self.assertEqual(self.js("return window.__fake_fs.dirs();"), sorted([PARENT, APPDATA]))
                    self.assertEqual([c["name"] for c in self.calls()], [
                        "plugin:path|resolve_directory", "plugin:fs|exists", "plugin:fs|mkdir", "plugin:path|join",
                        "plugin:fs|exists", "plugin:fs|write_text_file", "plugin:fs|read_text_file", UDP])
                    self.assertEqual(self.calls("plugin:fs|mkdir")[0]["args"], {"path": APPDATA})
                    self.assertEqual(self.calls("plugin:fs|read_text_file")[0]["args"], {"path": CONFIG})
                    self.assertEqual(writes, [{"name": "plugin:fs|write_text_file", "args": {"bytes": list(DEFAULT_TEXT)},
                                               "options": {"headers": {"path": written_path,
                                                                       "options": "<undefined>"}}}])
                else:
                    self.assertEqual(writes, [])
                if file_bytes is not None:
                    self.assertEqual(bytes(self.js("return window.__fake_fs.file(arguments[0]);", CONFIG)), file_bytes)
                self.assert_clean()

    def test_entries_that_cannot_be_shown_leave_the_rest_of_the_pass(self):
        # One entry nested deeper than the engine's serialisation goes, in a file far larger than a log line.
        deep = "[" * 100000 + "]" * 100000
        text = '{"server_address": ["10.0.0.1", ' + deep + ', "10.0.0.2"], "padding": "' + "p" * 50000 + '"}'
        self.open_page(hold={UDP: [0]}, **settings_file(text.encode()), udp=[udp_answer(["10.0.0.3"])])
        self.wait_udp_calls(1)
        cut = "[" * 256 + "..."  # the entry's own text, as far as it is shown
        self.assertEqual(self.slots(), slots_of("http://10.0.0.1", cut, "http://10.0.0.2", PLACEHOLDER))
        self.release(UDP, 0)
        self.wait_response_logs(1)
        self.assertEqual(self.slots(), slots_of("http://10.0.0.1", cut, "http://10.0.0.2", "http://10.0.0.3"))
        logged = [l for l in self.console_lines("log") if l[0] == "Config file content:"]
        self.assertEqual(len(logged), 1)
        self.assertEqual(logged[0][1], text[:4096] + f"... ({len(text) - 4096} more characters)")
        self.assert_clean()

        # A slot whose drawing throws is logged and left blank; the others are drawn, the pass goes on.
        self.open_page(**settings_file({"server_address": ["10.0.0.1", "10.0.0.2", "10.0.0.3"]}),
                       broken_links=["serverLink2"], udp=[udp_answer(["10.0.0.4"])])
        self.wait_response_logs(1)
        shown = self.js("return [1,2,3,4].map(n => document.getElementById('serverContent' + n).textContent);")
        self.assertEqual(shown, ["http://10.0.0.1", "", "http://10.0.0.3", "http://10.0.0.4"])
        failures = [l for l in self.console_lines("error") if l[0] == "Failed to draw server slot 2:"]
        self.assertEqual(failures, [["Failed to draw server slot 2:", "Error: broken link element"]] * 2)
        self.assert_clean()

    def test_file_deleted_between_passes(self):
        self.open_page(**settings_file({"server_address": ["10.0.0.1"]}), udp=[udp_answer([]), udp_answer([])])
        self.wait_response_logs(1)
        self.assertEqual(self.slots(), slots_of("http://10.0.0.1"))
        self.js("window.__fake_fs.remove(arguments[0]);", CONFIG)
        self.js("document.getElementById('startServerButton').click();")
        self.wait_response_logs(2)
        self.assertEqual(self.slots(), slots_of())
        self.assertEqual(bytes(self.js("return window.__fake_fs.file(arguments[0]);", CONFIG)), DEFAULT_TEXT)
        created = [l for l in self.console_lines("log") if l[0].startswith("Created")]
        self.assertEqual(created, [["Created default config file:", CONFIG]])

    def test_overlapping_passes(self):
        # The first pass's answer is held back until the second pass has drawn its result.
        self.open_page(hold={UDP: [0]}, udp=[udp_answer(["10.0.0.1"]), udp_answer(["10.0.0.2"])])
        self.wait_udp_calls(1)
        self.js("document.getElementById('startServerButton').click();")
        self.wait_response_logs(1)
        self.assertEqual(self.slots(), slots_of("http://10.0.0.2"))
        self.assertEqual(len(self.calls("plugin:path|resolve_directory")), 2)
        self.release(UDP, 0)
        self.wait_response_logs(2)
        self.assertEqual(self.slots(), slots_of("http://10.0.0.1"))
        self.assertEqual(len(self.calls(UDP)), 2)
        self.assert_clean()


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
