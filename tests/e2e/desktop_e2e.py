#!/usr/bin/env python3
"""End-to-end tests of Brindlow Desktop: the real program, the GTK backend and real WebKit.

Each test runs under session-guard (a session bus of its own; nothing it starts may outlive
it) and starts a fresh Xvfb display, the test service on
localhost:3000 serving desktop_pages/ (the service's paths: /login, /dashboard,
/auth/desktop-bridge, /desktop/timer-window) and the program pointed at it with
BRINDLOW_SARVO_START_URL, in a home folder of its own and with a recording `xdg-open` first
on PATH. Every page loads driver.js, which reports the document and runs the code the test
posts for it, so a test drives the pages of both windows as the service's own scripts would.

Run one test: desktop_e2e.py DesktopE2E.test_NAME, with BRINDLOW_DESKTOP and SARVO_X11_PROBE
naming the program and the X probe (CTest sets both).
"""

import errno
import json
import os
import time
import unittest
import urllib.error
import urllib.request

from brindlow_testing.process import wait_until_port_free
from brindlow_testing.program import BASE, BRIDGE_URL, ProgramHelpers
from brindlow_testing.service import TestService

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "desktop_pages")

CROSS_ORIGIN = "http://127.0.0.1:3000"

class DesktopE2E(ProgramHelpers, unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.program = os.environ["BRINDLOW_DESKTOP"]
        self.probe_path = os.environ["SARVO_X11_PROBE"]
        self.set_up_program()
        self.service = self.start_service()
        self.addCleanup(self.service.stop)
        self.next_id = 0

    def start_service(self, timeout=180):
        # Port 3000 is the one the access rules allow; CTest's lock keeps these tests apart,
        # but another program on the machine may hold the port for a while.
        deadline = time.monotonic() + timeout
        while True:
            service = TestService(PAGES)
            try:
                return service.start()
            except OSError as error:
                service.stop()
                if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
            wait_until_port_free(3000, deadline)

    # -- pages ----------------------------------------------------------------------------

    def page(self, path, after=-1, timeout=30):
        """The report of the first document at `path` that loaded after report `after`."""
        report = self.service.wait_for(
            lambda r: r["index"] > after and isinstance(r["data"], dict)
            and r["data"].get("kind") == "page" and r["data"].get("path") == path, timeout)
        data = dict(report["data"])
        data["index"] = report["index"]
        return data

    def last_index(self):
        reports = self.service.reports()
        return reports[-1]["index"] if reports else -1

    def post_js(self, page, code):
        """Has the document `page` run `code` (an async function body); the task's id."""
        self.next_id += 1
        task = {"kind": "eval", "doc": page["doc"], "id": self.next_id, "code": code}
        request = urllib.request.Request(BASE + "/report", data=json.dumps(task).encode(),
                                         method="POST")
        urllib.request.urlopen(request, timeout=10).close()
        return task["id"]

    def run_js(self, page, code, timeout=20):
        """Runs `code` (an async function body) in the document `page`; its outcome."""
        task = self.post_js(page, code)
        report = self.service.wait_for(
            lambda r: isinstance(r["data"], dict) and r["data"].get("kind") == "result"
            and r["data"].get("doc") == page["doc"] and r["data"].get("id") == task,
            timeout)
        return {"outcome": report["data"]["outcome"], "value": report["data"]["value"]}

    def resolved(self, page, code):
        result = self.run_js(page, code)
        self.assertEqual(result["outcome"], "resolved", result)
        return result["value"]

    def rejected(self, page, code):
        result = self.run_js(page, code)
        self.assertEqual(result["outcome"], "rejected", result)
        return result["value"]

    def start_main(self):
        app = self.start_program()
        return app, self.page("/login")

    def land_through_bridge(self, main, query):
        """Completes a sign-in at the loopback bridge, with `query` after the state value, as
        the system browser would; the desktop-bridge page the main window then loads."""
        bridge = self.resolved(main, "return brindlowDesktop.auth.getBridgeUrl()")
        mark = self.last_index()
        with urllib.request.urlopen(bridge + "&" + query, timeout=10) as response:
            self.assertEqual(response.status, 200)
        return self.page("/auth/desktop-bridge", after=mark)

    def land_through_second_launch(self, link):
        """A second launch with `link`, which ends with 0; it and the desktop-bridge page the
        running instance's main window then loads."""
        mark = self.last_index()
        second = self.start_program(link)
        self.assertEqual(self.wait_exit(second), 0)
        return second, self.page("/auth/desktop-bridge", after=mark)

    # -- tests ----------------------------------------------------------------------------

    def test_bridge_in_top_documents_of_both_windows_and_not_in_frames(self):
        app, main = self.start_main()
        self.assertEqual((main["top"], main["bridge"], main["internals"]),
                         (True, "object", "object"))
        self.assertEqual((main["platform"], main["protocol"]), ("macos", "brindlow"))
        self.assertEqual(self.resolved(main, "return brindlowDesktop.app.getVersion()"),
                         "0.1.24")

        self.assertIs(self.resolved(main, "return brindlowDesktop.timer.open()"), True)
        timer = self.page("/desktop/timer-window")
        self.assertEqual((timer["top"], timer["bridge"], timer["protocol"]),
                         (True, "object", "brindlow"))
        self.assertEqual(self.resolved(timer, "return brindlowDesktop.app.isPackaged()"), True)

        # Frames of either origin get neither the bridge nor the shell's IPC object.
        self.resolved(main, """
            for (const src of ["%s/frame.html?marker=same", "%s/frame.html?marker=cross"]) {
                const frame = document.createElement("iframe");
                frame.src = src;
                document.body.appendChild(frame);
            }""" % (BASE, CROSS_ORIGIN))
        frames = {}
        self.until(lambda: len(self.service.data("frame")) == 2, what="two frame reports")
        for frame in self.service.data("frame"):
            frames[frame["url"].split("marker=")[1]] = frame
        for name, frame in frames.items():
            self.assertFalse(frame["top"], name)
            self.assertEqual((frame["bridge"], frame["internals"]), ("undefined", "undefined"),
                             name)
        self.assertEqual(frames["cross"]["parentBridge"], "blocked: SecurityError")

    def test_cross_origin_frame_cannot_call_any_command(self):
        app, main = self.start_main()
        self.resolved(main, """
            const frame = document.createElement("iframe");
            frame.src = "%s/frame.html?marker=frame-marker-7f3a";
            document.body.appendChild(frame);""" % CROSS_ORIGIN)
        frame = self.service.wait_kind("frame")
        self.assertTrue(frame["hasChannel"], "the frame can reach the native handler")
        self.assertEqual(len(frame["attempts"]), 5)
        for attempt in frame["attempts"]:
            self.assertEqual(attempt["outcome"], "rejected", attempt)
        # Nothing the frame sent was carried out: no log line, nothing opened. The top page's
        # own call afterwards shows the program was listening all along.
        self.assertIsNone(self.resolved(main,
                                        "return brindlowDesktop.openExternal('https://a.example')"))
        self.until(lambda: self.launched() == ["https://a.example/"], what="the top page's open")
        self.assertNotIn("frame-marker-7f3a", self.log())
        self.assertNotIn("frame.example", self.log())

    def test_console_output_reaches_the_log_as_renderer_lines(self):
        app, main = self.start_main()
        self.resolved(main, """
            console.log("e2e log line", { n: 1, list: [1, "two"] });
            console.info("e2e info line");
            console.warn("e2e warn line");
            console.error("e2e error line", Object.assign(new Error("boom"),
                                                          { stack: "at one\\nat two" }));
            console.debug("e2e debug line");
            // Lone surrogates, which the program's JSON reader would refuse whole.
            console.log("e2e lone \\ud800 surrogate", { "k\\udc00": "v\\ud800" });
            // Thrown by a script of the document itself, so the event names the page.
            const script = document.createElement("script");
            script.textContent = 'setTimeout(() => { throw new Error("e2e uncaught"); });';
            document.head.appendChild(script);
            Promise.reject(new TypeError("e2e rejected"));""")
        expected = [
            '[INFO] [renderer] e2e log line {"list":[1,"two"],"n":1}',
            "[INFO] [renderer] e2e info line",
            "[WARN] [renderer] e2e warn line",
            '[ERROR] [renderer] e2e error line '
            '{"message":"boom","name":"Error","stack":"at one\\nat two"}',
            '[INFO] [renderer] e2e lone \ufffd surrogate {"k\ufffd":"v\ufffd"}',
        ]
        self.until(lambda: "e2e rejected" in self.log() and "e2e uncaught" in self.log(),
                   what="the error lines")
        lines = [line.split(" ", 1)[1] for line in self.log().splitlines()
                 if "[renderer]" in line]
        for line in expected:
            self.assertIn(line, lines)
        self.assertNotIn("e2e debug line", self.log())
        uncaught = [line for line in lines if "uncaught window error" in line]
        self.assertEqual(len(uncaught), 1, lines)
        meta = json.loads(uncaught[0].split("uncaught window error ", 1)[1])
        self.assertIn("e2e uncaught", meta["message"])
        self.assertEqual((meta["filename"], meta["lineno"]), (BASE + "/login", 1))
        rejected = [line for line in lines if "unhandled rejection" in line]
        self.assertEqual(len(rejected), 1, lines)
        self.assertEqual(json.loads(rejected[0].split("unhandled rejection ", 1)[1])["reason"]
                         ["name"], "TypeError")
        # Warnings and errors are mirrored to standard error, the rest to standard output.
        self.until(lambda: "e2e error line" in self.stderr(app), what="stderr mirror")
        self.assertIn("e2e warn line", self.stderr(app))
        self.assertIn("e2e info line", self.stdout(app))
        self.assertNotIn("e2e info line", self.stderr(app))
        # The page's path to the log file is the file these lines are in.
        self.assertEqual(self.resolved(main, "return brindlowDesktop.diagnostics.getLogPath()"),
                         self.log_path)

    def test_history_counter_survives_a_full_navigation(self):
        app, main = self.start_main()
        state = "return brindlowDesktop.navigation.state()"
        self.assertEqual(self.resolved(main, state), {"canGoBack": False, "canGoForward": False})
        self.assertEqual(self.resolved(main, """
            history.pushState({ step: 1 }, "", "/login?step=1");
            return [history.state, await brindlowDesktop.navigation.state()];"""),
            [{"step": 1, "__brindlowDesktopHistoryIndex": 1},
             {"canGoBack": True, "canGoForward": False}])

        # A real full navigation: a new document, which reads the counter back from session
        # storage and tags its own entry with the same index.
        mark = self.last_index()
        self.resolved(main, 'location.href = "/dashboard";')
        dashboard = self.page("/dashboard", after=mark)
        self.assertEqual(self.resolved(dashboard, """
            return [history.state, await brindlowDesktop.navigation.state(),
                    sessionStorage.getItem("__brindlowDesktopNavIndex"),
                    sessionStorage.getItem("__brindlowDesktopNavMax")];"""),
            [{"__brindlowDesktopHistoryIndex": 1}, {"canGoBack": True, "canGoForward": False},
             "1", "1"])

        # Back into the first document's pushed entry: that document again, adopting the tag.
        mark = self.last_index()
        self.assertEqual(self.resolved(dashboard, "return brindlowDesktop.navigation.back()"),
                         {"canGoBack": True, "canGoForward": False})
        back = self.page("/login", after=mark)
        self.assertEqual(back["search"], "?step=1")
        self.assertEqual(self.resolved(back, """
            return [history.state, await brindlowDesktop.navigation.state()];"""),
            [{"step": 1, "__brindlowDesktopHistoryIndex": 1},
             {"canGoBack": True, "canGoForward": False}])
        # Back once more, within that document: popstate moves the counter and the
        # subscribers hear of it.
        self.assertEqual(self.resolved(back, """
            const seen = [];
            brindlowDesktop.navigation.onStateChange((s) => seen.push(s));
            const moved = new Promise((resolve) => addEventListener("popstate", resolve));
            await brindlowDesktop.navigation.back();
            await moved;
            return seen;"""),
            [{"canGoBack": True, "canGoForward": False},
             {"canGoBack": False, "canGoForward": True}])

    def test_sign_in_through_the_loopback_bridge(self):
        app, main = self.start_main()
        bridge = self.resolved(main, "return brindlowDesktop.auth.getBridgeUrl()")
        self.assertRegex(bridge, BRIDGE_URL)
        self.assertEqual(self.resolved(main, "return brindlowDesktop.app.getAuthStartUrl()"),
                         BASE + "/auth/desktop-start")

        # The test is the system browser: it requests the URL with a token and a `next`.
        token = "ott-e2e-5b1d0c9e"
        mark = self.last_index()
        url = bridge + "&ott=" + token + "&next=%2Freports%2F7"
        with urllib.request.urlopen(url, timeout=10) as response:
            self.assertEqual(response.status, 200)
            self.assertIn(b"<h1>Sign-in complete</h1>", response.read())

        landed = self.page("/auth/desktop-bridge", after=mark)
        self.assertEqual(landed["search"], "?next=%2Freports%2F7")
        # The page sees the record's members in the order the program wrote them.
        self.assertEqual(self.resolved(landed, """
            const handoff = await brindlowDesktop.auth.consumeHandoff();
            return [Object.keys(handoff), handoff];"""),
            [["token", "next"], {"token": token, "next": "/reports/7"}])
        self.assertIsNone(self.resolved(landed, "return brindlowDesktop.auth.consumeHandoff()"))

        # The same URL again carries a state value that is used up.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(url, timeout=10)
        self.assertEqual(refused.exception.code, 400)
        self.assertIn(b"Invalid auth handoff", refused.exception.read())
        refused.exception.close()
        # A fresh URL differs from the used one.
        self.assertNotEqual(self.resolved(landed, "return brindlowDesktop.auth.getBridgeUrl()"),
                            bridge)

        self.assertIn('"next":"/reports/7"', self.log())
        for text in (self.log(), self.stdout(app), self.stderr(app)):
            self.assertNotIn(token, text)

    def test_a_next_that_would_leave_the_service_lands_on_the_default_path(self):
        app, main = self.start_main()
        # Decoded, "/\evil.example": a page's location.replace(next) would leave the service.
        landed = self.land_through_bridge(main, "ott=ott-off-1&next=/%5Cevil.example")
        self.assertEqual(landed["search"], "?next=%2Fdashboard")
        self.assertEqual(self.resolved(landed, "return brindlowDesktop.auth.consumeHandoff()"),
                         {"token": "ott-off-1", "next": "/dashboard"})

        # A return link of a second launch, whose `next` holds a tab: "//evil.example" to a page.
        _, landed = self.land_through_second_launch(
            "brindlow://auth/complete?ott=ott-off-2&next=/%09/evil.example")
        self.assertEqual(landed["search"], "?next=%2Fdashboard")
        self.assertEqual(self.resolved(landed, "return brindlowDesktop.auth.consumeHandoff()"),
                         {"token": "ott-off-2", "next": "/dashboard"})
        self.assertNotIn("evil.example", self.log())

    def test_console_lines_written_just_before_the_document_ends_reach_the_log(self):
        app, main = self.start_main()
        # (name, lines written, how the document ends, the next document's path); past the
        # bound of 500 lines in flight the rest are counted.
        cases = [("navigation", 200, 'location.href = "/dashboard";', "/dashboard"),
                 ("reload", 200, "location.reload();", "/dashboard"),
                 ("flood", 1200, 'location.href = "/login";', "/login")]
        page = main
        for name, count, end, path in cases:
            with self.subTest(name):
                marker = "e2e %s line" % name
                mark = self.last_index()
                # The lines and the end of the document in one task of the page: nothing is
                # answered before the document goes.
                self.resolved(page, """
                    for (let i = 0; i < %d; i++) {
                        console.error("%s " + i);
                    }
                    %s""" % (count, marker, end))
                page = self.page(path, after=mark)
                kept = min(count, 500)
                expected = ["[ERROR] [renderer] %s %d" % (marker, i) for i in range(kept)]
                if count > kept:
                    expected.append("[WARN] [renderer] [desktop-renderer] dropped %d console lines"
                                    % (count - kept))
                self.until(lambda: len(self.renderer_lines(marker)) >= len(expected),
                           what="the lines of the %s case" % name)
                self.assertEqual(self.renderer_lines(marker), expected)

    def test_console_lines_written_just_before_a_window_closes_reach_the_log(self):
        # The program is stopped while the pages write their lines and the close is asked for,
        # so that it comes to the close before any of the lines: it must log them all the same.
        # (name, the windows whose pages write, whose page then hangs, the close as x11_probe
        # asks for it, the program ends); the first two cases share one program, and each of
        # the others starts one. A page that never answers again still lets the program end.
        cases = [("the user closes the timer window", ["Brindlow Timer"], False,
                  ["close", "Brindlow Timer"], False),
                 ("the user closes the last window", ["Brindlow"], False, ["close", "Brindlow"],
                  True),
                 ("Quit", ["Brindlow", "Brindlow Timer"], False, ["key", "Brindlow", "ctrl+q"],
                  True),
                 ("the last window's page hangs", ["Brindlow"], True, ["close", "Brindlow"], True)]
        # The report goes out before the page hangs: a synchronous request returns only once
        # the service has it.
        hang = """
            const request = new XMLHttpRequest();
            request.open("POST", "/report", false);
            request.send(JSON.stringify({ kind: "hanging", doc: e2e.doc }));
            for (;;) {}"""
        count = 200
        app = None
        for number, (name, writers, hangs, close, ends) in enumerate(cases):
            with self.subTest(name):
                if app is None:
                    mark = self.last_index()
                    app = self.start_program()
                    main = self.page("/login", after=mark)
                    pages = {"Brindlow": main}
                if "Brindlow Timer" in writers:
                    mark = self.last_index()
                    self.assertIs(self.resolved(main, "return brindlowDesktop.timer.open()"), True)
                    pages["Brindlow Timer"] = self.page("/desktop/timer-window", after=mark)
                    self.window_info("Brindlow Timer")
                markers = {title: "e2e close %d %s line" % (number, title) for title in writers}
                with self.stopped(app):
                    for title in writers:
                        self.resolved(pages[title], """
                            for (let i = 0; i < %d; i++) {
                                console.error("%s " + i);
                            }""" % (count, markers[title]))
                        if hangs:
                            doc = pages[title]["doc"]
                            self.post_js(pages[title], hang)
                            self.service.wait_for(
                                lambda r: r["data"] == {"kind": "hanging", "doc": doc}, 20)
                    self.probe(*close)
                if ends:
                    self.assertEqual(self.wait_exit(app), 0)
                    app = None
                else:
                    self.until(lambda: self.probe("info", close[1], check=False).returncode != 0,
                               what="the window to close")
                    self.assertEqual(self.resolved(main, "return brindlowDesktop.app.getVersion()"),
                                     "0.1.24")
                for marker in markers.values():
                    expected = ["[ERROR] [renderer] %s %d" % (marker, i) for i in range(count)]
                    if app is not None:
                        self.until(lambda: len(self.renderer_lines(marker)) >= count,
                                   what="the lines " + marker)
                    self.assertEqual(self.renderer_lines(marker), expected)

    def test_console_lines_the_program_refuses_are_counted(self):
        app, main = self.start_main()
        # 998 of the window's 1000 calls in flight: two lines find a place, 48 are refused.
        self.assertEqual(self.resolved(main, """
            const versions = [];
            for (let i = 0; i < 998; i++) {
                versions.push(brindlowDesktop.app.getVersion());
            }
            for (let i = 0; i < 50; i++) {
                console.error("e2e refused line " + i);
            }
            return (await Promise.all(versions)).filter((v) => v === "0.1.24").length;"""),
            998)
        notice = "[WARN] [renderer] [desktop-renderer] dropped 48 console lines"
        self.until(lambda: notice in self.log(), what="the count of refused lines")
        self.assertEqual(self.renderer_lines("e2e refused line"),
                         ["[ERROR] [renderer] e2e refused line 0",
                          "[ERROR] [renderer] e2e refused line 1", notice])

    def test_a_page_that_logs_5000_lines_still_takes_its_handoff(self):
        app, main = self.start_main()
        landed = self.land_through_bridge(main, "ott=ott-burst-1&next=%2Freports")
        self.assertEqual(self.resolved(landed, """
            for (let i = 0; i < 5000; i++) {
                console.log("e2e burst line " + i);
            }
            return [await brindlowDesktop.app.getVersion(),
                    await brindlowDesktop.auth.consumeHandoff()];"""),
            ["0.1.24", {"token": "ott-burst-1", "next": "/reports"}])
        # The loop runs before any answer can arrive: the first 500 lines are sent, and the rest
        # are counted in one warning once the first of them is answered.
        kept = 500
        notice = "[WARN] [renderer] [desktop-renderer] dropped %d console lines" % (5000 - kept)
        self.until(lambda: notice in self.log(), what="the count of dropped lines")
        self.assertEqual(self.renderer_lines("e2e burst line"),
                         ["[INFO] [renderer] e2e burst line %d" % i for i in range(kept)]
                         + [notice])
        self.assertIn(notice, self.stderr(app))

    def test_second_launch_with_a_sign_in_link_moves_the_running_window(self):
        app, main = self.start_main()
        second, landed = self.land_through_second_launch(
            "brindlow://auth/complete?ott=link-token-9&next=%2Ftasks")
        self.assertEqual(landed["search"], "?next=%2Ftasks")
        self.assertEqual(self.resolved(landed, "return brindlowDesktop.auth.consumeHandoff()"),
                         {"token": "link-token-9", "next": "/tasks"})
        self.assertIsNone(app.poll(), "the first instance goes on")
        # The second process opened no window and wrote nothing of its own.
        self.assertEqual(self.stdout(second) + self.stderr(second), "")
        self.assertNotIn("link-token-9", self.log())

    def test_check_for_updates_menu_item_reaches_the_page(self):
        app, main = self.start_main()
        self.resolved(main, """
            addEventListener("brindlow:desktop-check-for-updates", (event) => e2e.report({
                kind: "update-check", type: event.type, custom: event instanceof CustomEvent,
                detail: event.detail, bubbles: event.bubbles, cancelable: event.cancelable,
                doc: e2e.doc }));""")
        self.window_info("Brindlow")
        # F10 opens the application menu; About, then "Check for Updates...".
        self.key("Brindlow", "F10", "Down", "Down", "Return")
        event = self.service.wait_kind("update-check")
        self.assertEqual(event, {"kind": "update-check",
                                 "type": "brindlow:desktop-check-for-updates", "custom": True,
                                 "detail": None, "bubbles": False, "cancelable": False,
                                 "doc": main["doc"]})
        self.until(lambda: "[INFO] [main] native menu check for updates" in self.log(),
                   what="the menu's log line")

    def test_timer_window_opens_on_top_and_resizes_within_its_bounds(self):
        app, main = self.start_main()
        size = "return brindlowDesktop.timer.setContentSize(%s, %s)"
        self.assertIs(self.resolved(main, size % (300, 300)), False)
        self.assertIs(self.resolved(main, "return brindlowDesktop.timer.open()"), True)
        timer = self.page("/desktop/timer-window")
        info = self.window_info("Brindlow Timer")
        self.assertIn("_NET_WM_STATE_ABOVE", info["state"])
        self.assertNotIn("_NET_WM_STATE_ABOVE", self.window_info("Brindlow")["state"])
        inner = "return [innerWidth, innerHeight]"
        self.until(lambda: self.resolved(timer, inner) == [360, 380], what="360 x 380")

        for width, height, expected in ((100, 1000, [260, 900]), (300.5, 400.4, [301, 400]),
                                        (9999, -5, [560, 220])):
            self.assertIs(self.resolved(main, size % (width, height)), True)
            self.until(lambda: self.resolved(timer, inner) == expected,
                       what="timer at %s" % expected)
        # The timer page resizes its own window too.
        self.assertIs(self.resolved(timer, size % (420, 500)), True)
        self.until(lambda: self.resolved(timer, inner) == [420, 500], what="timer at 420 x 500")
        # Opening it again finds the same window.
        mark = self.last_index()
        self.assertIs(self.resolved(main, "return brindlowDesktop.timer.open()"), True)
        self.assertEqual(self.resolved(timer, inner), [420, 500])
        self.assertFalse([r for r in self.service.reports()[mark + 1:]
                          if r["data"].get("kind") == "page"])

    def test_open_external_hands_the_parsed_url_to_the_launcher(self):
        app, main = self.start_main()
        self.assertIsNone(self.resolved(
            main, "return brindlowDesktop.openExternal('HTTPS://Brindlow.Example?q=a b')"))
        self.assertEqual(self.rejected(main, "return brindlowDesktop.openExternal('tel:+15551234')"),
                         "Unsupported URL protocol")
        self.assertEqual(self.rejected(main, "return brindlowDesktop.openExternal()"),
                         "invalid args `url` for command `open_external`: command open_external "
                         "missing required key url")
        self.assertIsNone(self.resolved(
            main, "return brindlowDesktop.openExternal('mailto:help@brindlow.example')"))
        self.until(lambda: len(self.launched()) == 2, what="two launches")
        self.assertEqual(self.launched(),
                         ["https://brindlow.example/?q=a%20b", "mailto:help@brindlow.example"])
        self.assertIn('[INFO] [main] open external url {"url":"https://brindlow.example/?q=a%20b"}',
                      self.log())
        self.assertNotIn("tel:", self.log())

    def test_closing_the_last_window_ends_the_program_with_0(self):
        app, main = self.start_main()
        self.assertIs(self.resolved(main, "return brindlowDesktop.timer.open()"), True)
        self.page("/desktop/timer-window")
        self.window_info("Brindlow Timer")
        # Window > Close Window on the timer: the main window stays and the program goes on.
        self.key("Brindlow Timer", "F10", "Right", "Right", "Down", "Down", "Return")
        self.until(lambda: self.probe("info", "Brindlow Timer", check=False).returncode != 0,
                   what="the timer window to close")
        self.assertIs(self.resolved(main, "return brindlowDesktop.timer.setContentSize(300, 300)"),
                      False)
        self.assertIsNone(app.poll())
        self.key("Brindlow", "F10", "Right", "Right", "Down", "Down", "Return")
        self.assertEqual(self.wait_exit(app), 0)


if __name__ == "__main__":
    unittest.main()
