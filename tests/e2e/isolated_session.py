"""One application session in the isolated namespace (loopback only, no route), where sending the probe fails.

run() starts this file as a script in that namespace; the script prints, as one JSON line, what the page showed
after its first pass and what a direct call of the discovery command gave.
"""

import functools
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

NOTICE_START = "Failed to call native function: "


@functools.cache
def run():
    namespace = os.environ["RAVOLEN_NETNS_ISOLATED"]
    result = subprocess.run(["ip", "netns", "exec", namespace, "/usr/bin/python3", os.path.abspath(__file__)],
                            capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("the isolated session failed:\n" + result.stderr)
    return json.loads(result.stdout.strip().splitlines()[-1])


def report():
    with harness.AppSession() as app:
        app.driver.set_script_timeout(30)
        app.wait(15).until(lambda d: app.text("serverContent1").startswith(NOTICE_START))
        return {
            "slot1_text": app.text("serverContent1"),
            "slot1_href": app.driver.execute_script(
                "return document.getElementById('serverLink1').getAttribute('href')"),
            "invoke": app.invoke("send_and_receive_udp"),
            "console": app.console_lines(),
        }


if __name__ == "__main__":
    print(json.dumps(report()))
