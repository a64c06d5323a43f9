"""A tiny web site of a discovered server for end-to-end tests, served from the test network's server namespace.

Run as a script inside that namespace (Site does that): it serves one fixed page at every path on
192.0.2.2:PORT, except below /attachment/, and prints "ready" once it listens.
"""

import http.server
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ADDRESS = "192.0.2.2"
TITLE = "Ravolen server"
ATTACHMENT_PATH = "/attachment/"  # /attachment/NAME answers attachment_bytes(NAME) as a download named NAME
# /cut-attachment/NAME sends half of that, waits CUT_AFTER seconds and closes the connection: a failed download.
CUT_ATTACHMENT_PATH = "/cut-attachment/"
CUT_AFTER = 4
PAGE = f"<!doctype html><html><head><title>{TITLE}</title></head><body><p id='server'>server page</p></body></html>"


def attachment_bytes(name):
    """What the site serves as the download NAME: some 100 kB, so that the engine writes it in several parts."""
    return f"served as {name}\n".encode() * 4096


class Handler(http.server.BaseHTTPRequestHandler):
    def page(self):
        """The page for self.path; a subclass may serve others."""
        return PAGE

    def do_GET(self):
        self.send_response(200)
        cut = self.path.startswith(CUT_ATTACHMENT_PATH)
        if cut or self.path.startswith(ATTACHMENT_PATH):
            name = self.path[len(CUT_ATTACHMENT_PATH if cut else ATTACHMENT_PATH):]
            body = attachment_bytes(name)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        else:
            body = self.page().encode()
            self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if cut:
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(CUT_AFTER)
            return
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Site:
    """Runs this file in the server namespace for the life of a with-block; `url` is its address."""

    script = os.path.abspath(__file__)  # the file that serves; a subclass may serve other pages

    def __init__(self, port=8080):
        self.port = port
        self.url = f"http://{ADDRESS}:{port}/"

    def __enter__(self):
        namespace = os.environ["RAVOLEN_NETNS_SERVER"]
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, "/usr/bin/python3", self.script, str(self.port)],
            stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.process.kill()
            raise RuntimeError("the web site did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer((ADDRESS, int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
