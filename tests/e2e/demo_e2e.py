#!/usr/bin/env python3
"""End-to-end tests of the demo that scripts/run starts: the real program on the GTK backend
under its own Xvfb display and session bus, against the demo service itself
(demo/demo_service.py on localhost:3000, its request log in a file).

The demo's pages are its own: nothing of the test runs in them. The test uses them the way a
person at the keyboard would: Tab moves between the page's buttons in document order, Return
presses the focused one, the menus open with F10. What a page shows is read the way a person
copying it would: Ctrl+A and Ctrl+C in the window, then the clipboard's text (x11_probe). The
recording `xdg-open` stands in for the system browser: the test then requests the link it was
given, as a browser would.

Run one test: demo_e2e.py DemoE2E.test_NAME, with BRINDLOW_DESKTOP, SARVO_X11_PROBE and
BRINDLOW_DEMO_SERVICE naming the program, the X probe and demo_service.py, and
tests/support/python on PYTHONPATH (CTest sets them).
"""

import html
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

from brindlow_testing.process import stop_process, wait_until_port_free
from brindlow_testing.program import BASE, BRIDGE_URL, ProgramHelpers

MAIN = "Brindlow"
TIMER = "Brindlow Timer"
# One line of the demo's request log (http.server's format): method, target, status.
REQUEST_LINE = re.compile(r'"(\S+) (\S+) HTTP/[\d.]+" (\d{3}) ')


class DemoService:
    """demo_service.py as scripts/run starts it, on localhost:3000, logging every request."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None

    def start(self, timeout=180):
        # The e2e cases of every checkout take one machine-wide lock for port 3000, but another
        # program (scripts/run, say) may hold the port for a while.
        deadline = time.monotonic() + timeout
        while True:
            with open(self.log_path, "wb") as log:
                self.process = subprocess.Popen(
                    [sys.executable, os.environ["BRINDLOW_DEMO_SERVICE"], "--port", "3000",
                     "--verbose"],
                    stdout=subprocess.PIPE, stderr=log, text=True)
            if self.process.stdout.readline() == "ready\n":
                return self
            self.process.wait()
            self.process.stdout.close()
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                said = log.read()
            if "cannot listen" not in said or time.monotonic() > deadline:
                raise RuntimeError("the demo service did not start: " + said)
            wait_until_port_free(3000, deadline)

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        stop_process(self.process)
        self.process.stdout.close()

    def requests(self):
        """[(method, path, status)] of every request answered so far, in order."""
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return [(m.group(1), m.group(2), int(m.group(3)))
                    for m in map(REQUEST_LINE.search, log) if m]


class DemoE2E(ProgramHelpers, unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.program = os.environ["BRINDLOW_DESKTOP"]
        self.probe_path = os.environ["SARVO_X11_PROBE"]
        self.set_up_program()
        self.demo = DemoService(os.path.join(self.work, "demo.log")).start()
        self.addCleanup(self.demo.stop)

    # -- the demo's side ------------------------------------------------------------------

    def requests(self):
        return self.demo.requests()

    def until_requested(self, *expected, what):
        """Waits until the demo has answered `expected` (method, path, status) in this order,
        with any other requests between them."""
        def seen():
            remaining = list(expected)
            for request in self.requests():
                if remaining and request == remaining[0]:
                    remaining.pop(0)
            return not remaining
        try:
            self.until(seen, what=what)
        except AssertionError as error:
            raise AssertionError("%s; the demo answered %s" % (error, self.requests())) from None

    def assert_no_failed_request(self):
        self.assertEqual([r for r in self.requests() if r[2] >= 400], [])

    # -- the user's side ------------------------------------------------------------------

    def press(self, *keys, title=MAIN):
        """Types keys into the page of the window titled `title`, in order (each probe run
        focuses the window first; no menu is involved, so none is waited for)."""
        for key in keys:
            self.probe("key", title, key)

    def page_text(self, title=MAIN):
        """The text of the window's page, as Select All and Copy put it on the clipboard."""
        self.press("ctrl+a", "ctrl+c", title=title)
        copied = self.probe("clipboard", check=False)
        return copied.stdout if copied.returncode == 0 else ""

    def until_shown(self, text, title=MAIN):
        """Waits until the window's page shows `text` (a copy taken earlier may still be on the
        clipboard, so it copies again until the text is there)."""
        last = [""]

        def shown():
            last[0] = self.page_text(title)
            return text in last[0]
        try:
            self.until(shown, what="the page to show %r" % text)
        except AssertionError as error:
            raise AssertionError("%s; it shows:\n%s" % (error, last[0])) from None
        return last[0]

    def size(self, title):
        info = self.window_info(title)
        return info["width"], info["height"]

    def start_on_the_login_page(self):
        app = self.start_program()
        # The page tells the demo once it has loaded, asked the app its first questions and
        # painted: from then on its buttons take the keys.
        self.until_requested(("GET", "/login", 200), ("POST", "/api/ready", 204),
                             what="the login page")
        self.window_info(MAIN)
        # The buttons in document order, which Tab follows.
        self.until_shown("Sign in with your browser\n\nNo browser on this machine?  "
                         "Finish here with a demo token\n\nBrindlow desktop 0.1.24")
        return app

    def until_signed_in(self):
        """Waits for the signed-in dashboard: the session the desktop-bridge page started
        answers /api/me, and the page shows the demo user."""
        self.until_requested(("GET", "/auth/desktop-bridge?next=%2Fdashboard", 200),
                             ("POST", "/api/session", 200), ("GET", "/dashboard", 200),
                             ("GET", "/api/me", 200), what="the signed-in dashboard")
        return self.until_shown("demo@brindlow.example\nSign out\n")

    def sign_in_here(self):
        """The road without a browser: the login page's second button."""
        app = self.start_on_the_login_page()
        self.press("Tab", "Tab", "Return")
        self.until_requested(("POST", "/api/demo-token", 200), what="a demo token")
        self.until_signed_in()
        return app

    # -- tests ----------------------------------------------------------------------------

    def test_finish_here_with_a_demo_token_reaches_the_signed_in_dashboard(self):
        app = self.sign_in_here()
        self.assertIn('[INFO] [main] applying desktop auth return {"next":"/dashboard"}',
                      self.log())
        # Every request was answered as asked (the token's body never spilled into the next
        # request on its connection), and no browser was needed.
        self.assert_no_failed_request()
        self.assertEqual(self.launched(), [])
        self.assertIsNone(app.poll())

    def test_sign_in_with_your_browser_reaches_the_signed_in_dashboard(self):
        app = self.start_on_the_login_page()
        self.press("Tab", "Return")
        self.until(lambda: self.launched(), what="the browser to be asked")
        self.until_shown("Finish signing in in your browser, then come back here.")
        [start] = self.launched()
        parts = urllib.parse.urlsplit(start)
        self.assertEqual(parts.scheme + "://" + parts.netloc + parts.path,
                         BASE + "/auth/desktop-start")
        query = dict(urllib.parse.parse_qsl(parts.query))
        self.assertEqual(sorted(query), ["bridge", "next"])
        self.assertRegex(query["bridge"], BRIDGE_URL)
        self.assertEqual(query["next"], "/dashboard")

        # The browser: the demo's start page, then its link back to the app.
        with urllib.request.urlopen(start, timeout=10) as response:
            self.assertEqual(response.status, 200)
            page = response.read().decode("utf-8")
        self.assertIn("You are signed in as <b>demo@brindlow.example</b>", page)
        link = html.unescape(re.search(r'<a [^>]*id="return" href="([^"]+)"', page).group(1))
        token = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(link).query))["ott"]
        self.assertTrue(link.startswith(query["bridge"] + "&ott=demo-"), link)
        with urllib.request.urlopen(link, timeout=10) as response:
            self.assertEqual(response.status, 200)
            self.assertIn(b"<h1>Sign-in complete</h1>", response.read())

        self.until_signed_in()
        self.assertNotIn(("POST", "/api/demo-token", 200), self.requests())
        self.assert_no_failed_request()
        self.assertIn('[INFO] [main] applying desktop auth return {"next":"/dashboard"}',
                      self.log())
        for text in (self.log(), self.stdout(app), self.stderr(app)):
            self.assertNotIn(token, text)
        self.assertIsNone(app.poll())

    def test_the_dashboard_opens_the_timer_shows_the_log_goes_back_and_forward(self):
        self.sign_in_here()
        # A first document with nothing behind or ahead: both arrows are disabled, so Tab
        # starts at the tabs (Overview, Tasks, Reports), then Sign out, then the cards' buttons.
        self.until_shown("Sign out\nOverview\ncan go back: false, forward: false\n")

        # Open timer: the always-on-top window at its first size (the menu bar adds to the
        # window's height, not to its page).
        self.press(*["Tab"] * 5, "Return")
        timer = self.window_info(TIMER)
        self.assertIn("_NET_WM_STATE_ABOVE", timer["state"])
        self.assertEqual(timer["width"], 360)
        bar = timer["height"] - 380
        self.assertGreater(bar, 0)
        self.until_shown("Timer window open.")
        self.until_requested(("GET", "/desktop/timer-window", 200), what="the timer page")
        # Compact, then Tall: the buttons next to it.
        for (width, height) in ((260, 220), (320, 600)):
            self.press("Tab", "Return")
            self.until(lambda: self.size(TIMER) == (width, height + bar),
                       what="the timer window at %d x %d" % (width, height))
            self.until_shown("Timer set to %d x %d." % (width, height))

        # Show log path: the page shows where the app writes its log, and the file is there.
        self.press("Tab", "Return")
        self.until_shown("Write a console line\n" + self.log_path + "\n")
        self.assertTrue(os.path.isfile(self.log_path))

        # Back six buttons to the Tasks tab: a new history entry in the same document.
        self.press(*["shift+Tab"] * 6, "Return")
        self.until_shown("Sign out\nTasks\ncan go back: true, forward: false\n")
        # Back past Overview and the disabled forward arrow to the back arrow.
        self.press("shift+Tab", "shift+Tab", "Return")
        self.until_shown("Sign out\nOverview\ncan go back: false, forward: true\n")
        # The back arrow is disabled now; the next button is the forward arrow.
        self.press("Tab", "Return")
        self.until_shown("Sign out\nTasks\ncan go back: true, forward: false\n")
        # All of it within the one document.
        self.assertEqual([r for r in self.requests() if r[1].startswith("/dashboard")],
                         [("GET", "/dashboard", 200)])

        # Brindlow > Check for Updates... (after About): the page shows its banner.
        self.key(MAIN, "F10", "Down", "Down", "Return")
        self.until_shown("Sign out\nBrindlow 0.1.24 is up to date.\nTasks\n")
        self.until(lambda: "[INFO] [main] native menu check for updates" in self.log(),
                   what="the menu's log line")
        self.assert_no_failed_request()


if __name__ == "__main__":
    unittest.main()
