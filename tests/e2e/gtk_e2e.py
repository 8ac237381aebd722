#!/usr/bin/env python3
"""End-to-end tests of the GTK backend: real windows on their own Xvfb display.

Each test starts a fresh Xvfb display, the test service on localhost:3000 (pages from pages/,
reports collected from them) and the test program (gtk_e2e_app, the real core on the real GTK
backend). The pages report what they saw; the test also looks at the windows from the X side
(x11_probe: geometry, state hints, focus, pixels). The display has no window manager; the
menu tests run x11_probe's stand-in that carries out iconify requests, and read what GTK holds
(menu bars, the about dialog) from the program's report on SIGUSR2.

Run one test: gtk_e2e.py GtkBackendE2E.test_NAME, with SARVO_E2E_APP and SARVO_X11_PROBE
naming the two programs (CTest sets both).
"""

import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from brindlow_testing.display import ProbeHelpers, Xvfb
from brindlow_testing.process import end_program, remove_tree
from brindlow_testing.service import TestService

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")

BASE = "http://localhost:3000"
REFUSED_BASE = "http://127.0.0.1:3000"


def read_ppm(path):
    """(width, height, bytes of RGB rows) of a binary PPM file."""
    with open(path, "rb") as image:
        data = image.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    assert fields[0] == b"P6", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def near(pixel, colour, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class GtkBackendE2E(ProbeHelpers, unittest.TestCase):
    maxDiff = None
    wait_timeout = 10

    def setUp(self):
        self.app_path = os.environ["SARVO_E2E_APP"]
        self.probe_path = os.environ["SARVO_X11_PROBE"]
        self.work = tempfile.mkdtemp(prefix="sarvo-gtk-e2e-")
        self.addCleanup(remove_tree, self.work)
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.service = TestService(PAGES).start()
        self.addCleanup(self.service.stop)
        self.app = None

    def tearDown(self):
        if self.app is None:
            return
        end_program(self.app)
        self.app.stdout.close()

    # -- helpers --------------------------------------------------------------------------

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.xvfb.display
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        env["HOME"] = self.work
        env["XDG_CACHE_HOME"] = os.path.join(self.work, "cache")
        env["XDG_DATA_HOME"] = os.path.join(self.work, "data")
        env["XDG_RUNTIME_DIR"] = self.work
        return env

    def start_app(self, *args):
        self.out_path = os.path.join(self.work, "app.out")
        out = open(self.out_path, "wb")
        self.app = subprocess.Popen([self.app_path, *args], stdout=out, stderr=subprocess.STDOUT,
                                    env=self.env(), cwd=PAGES, start_new_session=True)
        self.app.stdout = out

    def output_lines(self):
        with open(self.out_path, "r", encoding="utf-8", errors="replace") as out:
            return out.read().splitlines()

    def calls(self):
        """The page calls that reached the application, as the program logged them."""
        return [json.loads(line[len("CALL "):]) for line in self.output_lines()
                if line.startswith("CALL ")]

    def wait_exit(self, timeout=30):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not exit; output:\n" + "\n".join(self.output_lines()))

    def wait_line(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output_lines():
                return
            time.sleep(0.05)
        self.fail("no line %r; output:\n%s" % (text, "\n".join(self.output_lines())))

    def start_wm(self):
        """The probe's stand-in window manager, which carries out iconify requests."""
        wm = subprocess.Popen([self.probe_path, "wm"], env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)

        def stop():
            wm.kill()
            wm.wait()
            wm.stdout.close()
        self.addCleanup(stop)
        self.assertEqual(wm.stdout.readline().strip(), "ready")

    def x_state(self, title):
        """{"mapped", "wm_state"} of the toplevel titled `title`, or None when there is none."""
        result = self.probe("state", title, check=False)
        return json.loads(result.stdout) if result.returncode == 0 else None

    def until_state(self, title, expected, what):
        self.until(lambda: self.x_state(title) == expected, timeout=20,
                   what="%s (now %s)" % (what, self.x_state(title)))

    def toplevels(self):
        """The program's GTK toplevels, as it reports them on SIGUSR2, keyed by title."""
        def latest():
            lines = [line for line in self.output_lines() if line.startswith("TOPLEVELS ")]
            return len(lines), (json.loads(lines[-1][len("TOPLEVELS "):]) if lines else None)
        before = latest()[0]
        self.app.send_signal(signal.SIGUSR2)
        self.until(lambda: latest()[0] > before, what="the toplevels report")
        return {window["title"]: window for window in latest()[1]}

    # -- tests ----------------------------------------------------------------------------

    def test_init_script_runs_in_top_frame_first(self):
        self.start_app("--url", BASE + "/init_top.html", "--init-script",
                       os.path.join(PAGES, "init_script.js"))
        page = self.service.wait_kind("page")
        frames = []
        self.until(lambda: len(self.service.data("frame")) == 2, what="two frame reports")
        frames = sorted(self.service.data("frame"), key=lambda f: f["url"])
        inits = self.service.data("init")
        # Exactly one run, in the top frame, at document start, after the shell's own script.
        self.assertEqual(inits, [{
            "kind": "init", "top": True, "url": BASE + "/init_top.html",
            "readyState": "loading", "scripts": 0, "internals": "object",
            "invoke": "function"}])
        # Before the page's first script.
        self.assertTrue(page["sawInit"])
        # Neither a same-origin nor a cross-origin sub-frame runs it, nor gets the shell's script.
        self.assertEqual([f["url"] for f in frames],
                         [REFUSED_BASE + "/init_frame.html", BASE + "/init_frame.html"])
        for frame in frames:
            self.assertFalse(frame["sawInit"], frame)
            self.assertEqual(frame["internals"], "undefined", frame)

    def test_sub_frames_get_no_command_answered(self):
        self.start_app("--url", BASE + "/frames_top.html")
        top = self.service.wait_kind("top")
        child = self.service.wait_kind("child")
        self.assertEqual(top["result"], {"outcome": "resolved", "value": {"from": "top"}})
        self.assertEqual(child["url"], REFUSED_BASE + "/frames_child.html")
        self.assertEqual(child["internals"], "undefined")
        self.assertEqual(child["topAccess"], "blocked: SecurityError")
        # The frame can reach the native handler, and every message it posts is refused.
        self.assertTrue(child["hasChannel"])
        self.assertEqual(len(child["attempts"]), 5)
        for attempt in child["attempts"]:
            self.assertEqual(attempt, {
                "outcome": "rejected",
                "value": "Error: IPC call refused: only the window's top-level page can call "
                         "commands"})
        # A same-origin sub-frame has no shell script of its own, yet calls through the top
        # page's object, as the top page: the same-origin rule gives it the page's power.
        same = self.service.wait_kind("same-origin-child")
        self.assertEqual(same["internals"], "undefined")
        self.assertEqual(same["viaParent"],
                         {"outcome": "resolved", "value": {"from": "same-origin frame"}})
        # Only the calls made through the top page's object reached the application.
        self.assertEqual(sorted(self.calls(), key=lambda call: call["args"]["from"]), [
            {"command": "echo", "window": "main", "args": {"from": "same-origin frame"}},
            {"command": "echo", "window": "main", "args": {"from": "top"}}])

    def test_refused_origin_gets_acl_text(self):
        self.start_app("--url", REFUSED_BASE + "/acl.html")
        acl = self.service.wait_kind("acl")
        self.assertEqual(acl["url"], REFUSED_BASE + "/acl.html")
        self.assertEqual(acl["echo"],
                         {"outcome": "rejected", "value": "Command echo not allowed by ACL"})
        self.assertEqual(acl["builtin"], {
            "outcome": "rejected", "value": "Command plugin:app|version not allowed by ACL"})
        self.assertEqual(self.calls(), [])

    def test_arguments_and_answers_arrive_unchanged(self):
        self.start_app("--url", BASE + "/args.html")
        args = self.service.wait_kind("args")
        expected_echo = {"a": 1, "c": {"e": [1, None, "x"]}, "s": "\u00fcn\u00ef \"q\" \\ \n \U0001F600",
                         "n": None, "f": 1.5}
        self.assertEqual(args["echo"], {"outcome": "resolved", "value": expected_echo})
        self.assertEqual(args["noArgs"], {"outcome": "resolved", "value": {}})
        self.assertEqual(args["bytes"], {"outcome": "resolved", "value": [0, 1, 255]})
        self.assertEqual(args["rejected"], {"outcome": "rejected", "value": args["rejectedText"]})
        self.assertEqual(args["rejectedText"], "Bad thing: \"quoted\" \u2713 \\ end\nline two")
        self.assertEqual(args["missing"],
                         {"outcome": "rejected", "value": "Command no_such_command not found"})
        self.assertEqual(args["cyclic"]["outcome"], "rejected")
        # The shell's IPC object cannot be replaced or changed by the page.
        self.assertEqual((args["writable"], args["configurable"], args["enumerable"]),
                         (False, False, False))
        self.assertTrue(args["frozen"])
        self.assertTrue(args["same"])
        # Natively the undefined members were never there: the arguments travelled as JSON.
        calls = self.calls()
        self.assertEqual(calls[0], {"command": "echo", "window": "main", "args": expected_echo})
        self.assertNotIn("b", calls[0]["args"])
        self.assertNotIn("d", calls[0]["args"]["c"])
        self.assertEqual(calls[2]["args"], {"bytes": [0, 1, 255]})
        # A value that cannot travel as JSON is refused in the page and never sent.
        self.assertEqual([c["command"] for c in calls],
                         ["echo", "echo", "echo", "reject", "no_such_command"])

    def test_window_requests_work_on_a_real_window(self):
        self.start_app("--url", BASE + "/window.html", "--title", "E2E Main", "--size", "500,400",
                       "--min-size", "200,150", "--on-top")
        loaded = self.service.wait_kind("loaded")
        self.assertEqual((loaded["w"], loaded["h"]), (500, 400))
        info = self.window_info("E2E Main")
        self.assertEqual((info["width"], info["height"]), (500, 400))
        self.assertIn("_NET_WM_STATE_ABOVE", info["state"])

        self.service.set_flag("sized")
        resized = self.service.wait_kind("resized")
        self.assertEqual(resized["request"], {"outcome": "resolved", "value": True})
        self.assertEqual((resized["w"], resized["h"]), (640, 480))
        info = self.window_info("E2E Main")
        self.assertEqual((info["width"], info["height"]), (640, 480))

        self.service.set_flag("resize-checked")
        evaluated = self.service.wait_kind("evaluated")
        self.assertEqual(evaluated, {"kind": "evaluated", "marker": "m-42", "top": True})
        self.assertEqual(self.service.wait_kind("eval-requested")["request"]["outcome"],
                         "resolved")

        self.assertEqual(self.service.wait_kind("opened")["request"],
                         {"outcome": "resolved", "value": True})
        self.assertEqual(self.service.wait_kind("other-loaded")["url"], BASE + "/other.html")
        other = self.window_info("E2E Other")
        self.assertEqual((other["width"], other["height"]), (300, 200))
        self.assertNotIn("_NET_WM_STATE_ABOVE", other["state"])

        self.service.set_flag("other-up")
        focused = self.service.wait_kind("focused-main")
        self.assertEqual(focused["request"], {"outcome": "resolved", "value": True})
        self.until(lambda: self.window_info("E2E Main")["focused"], what="focus on main")
        self.assertFalse(self.window_info("E2E Other")["focused"])
        self.assertTrue(focused["hasFocus"])

        self.service.set_flag("main-focus-checked")
        focused = self.service.wait_kind("focused-other")
        self.assertEqual(focused["request"], {"outcome": "resolved", "value": True})
        self.until(lambda: self.window_info("E2E Other")["focused"], what="focus on other")
        self.assertFalse(self.window_info("E2E Main")["focused"])
        self.assertFalse(focused["hasFocus"])

        self.service.set_flag("other-focus-checked")
        painted = self.service.wait_kind("painted")
        self.assertEqual(painted["url"], BASE + "/paint.html")
        self.assertEqual((painted["w"], painted["h"]), (640, 480))
        self.until(lambda: self.window_info("E2E Main")["focused"], what="focus back on main")

        # The window on screen shows the page: its background almost everywhere, and the
        # red mark where the page put it. The page reports once its first frame has begun;
        # the picture reaches the screen after that, so take it until the mark is there.
        shot = os.path.join(self.work, "main.ppm")

        def take_shot():
            self.probe("shot", "E2E Main", shot)
            return read_ppm(shot)

        def pixel_of(picture, x, y):
            width, _, pixels = picture
            at = (y * width + x) * 3
            return tuple(pixels[at:at + 3])

        def mark_shown():
            picture = take_shot()
            mark = pixel_of(picture, 70, 70)
            return picture if len(mark) == 3 and near(mark, (220, 20, 60)) else None

        picture = self.until(mark_shown, what="the painted page on screen")
        width, height, pixels = picture
        self.assertEqual((width, height), (640, 480))

        def pixel(x, y):
            return pixel_of(picture, x, y)

        background = sum(1 for y in range(0, height, 4) for x in range(0, width, 4)
                         if near(pixel(x, y), (30, 144, 255)))
        samples = ((height + 3) // 4) * ((width + 3) // 4)
        self.assertGreater(background / samples, 0.9)
        self.assertTrue(near(pixel(70, 70), (220, 20, 60)), pixel(70, 70))
        self.assertTrue(near(pixel(200, 200), (30, 144, 255)), pixel(200, 200))

        # Closing both windows ends the program with status 0.
        self.service.set_flag("shot-taken")
        self.assertEqual(self.wait_exit(), 0)

    def test_hostile_calls_are_refused_whole(self):
        self.start_app("--url", BASE + "/hostile.html")
        hostile = self.service.wait_kind("hostile", timeout=60)

        def rejected(text):
            return {"outcome": "rejected", "value": text}
        ill_formed = rejected("IPC call refused: the message is not well-formed Unicode text")
        malformed = rejected("malformed IPC arguments")
        too_deep = rejected("Command nest answered a value nested deeper than 512 levels")
        # A U+0000 is part of the name, not its end; the error text carries it as U+FFFD.
        self.assertEqual(hostile["nul"], rejected("Command echo\ufffdx not found"))
        # A lone surrogate has no UTF-8 form: the call is refused whole, never run under the
        # name up to it. Paired surrogates are an ordinary character.
        self.assertEqual(hostile["surrogate"], ill_formed)
        self.assertEqual(hostile["trailSurrogate"], ill_formed)
        # The check uses only what the shell's script captured before the page ran.
        self.assertEqual(hostile["surrogateAfterTampering"], [ill_formed, ill_formed])
        self.assertEqual(hostile["pairedSurrogates"],
                         rejected("Command echo\U0001F600 not found"))
        self.assertEqual(hostile["surrogateInArgs"], malformed)
        # Arguments and answers nest at most 512 deep; far deeper ones are refused the same way
        # and the program lives on.
        self.assertEqual(hostile["argsAtBound"], {"outcome": "resolved", "depth": 512})
        self.assertEqual(hostile["argsPastBound"], malformed)
        self.assertEqual(hostile["argsFarPastBound"], malformed)
        self.assertEqual(hostile["answerAtBound"], {"outcome": "resolved", "depth": 512})
        self.assertEqual(hostile["answerPastBound"], too_deep)
        self.assertEqual(hostile["answerFarPastBound"], too_deep)
        self.assertEqual(hostile["after"], {"outcome": "resolved", "value": {"after": True}})
        self.assertIsNone(self.app.poll())
        # What reached the application: the names as they were, nothing cut, nothing refused.
        self.assertEqual([c["command"] for c in self.calls()],
                         ["echo", "nest", "echo\u0000x", "echo\U0001F600", "nest", "nest",
                          "echo"])

    def test_a_burst_of_calls_cannot_hang_the_program(self):
        self.start_app("--url", BASE + "/burst.html")
        burst = self.service.wait_kind("burst", timeout=120)
        # 20,000 calls at once: the first 1,000 are answered, the rest refused at once.
        self.assertEqual(burst["burst"], {
            "resolved": 1000, "wrong": 0,
            "refusals": {"IPC call refused: too many calls in flight (at most 1000 per window)":
                         19000}})
        # Then 20 rounds that each fill the bound: all 20,000 answered, each with its own value.
        self.assertEqual(burst["rounds"], {"resolved": 20000, "wrong": 0, "refused": 0})
        self.assertEqual(burst["after"], {"outcome": "resolved", "value": {"after": True}})
        self.assertEqual(len(self.calls()), 1000 + 20000 + 1)
        self.assertIsNone(self.app.poll())

    def test_local_scheme_answers_asset_not_found(self):
        self.start_app("--url", "sarvo://localhost/missing.html", "--init-script",
                       os.path.join(PAGES, "local_probe.js"))
        local = self.service.wait_kind("local")
        self.assertEqual(local["url"], "sarvo://localhost/missing.html")
        self.assertEqual(local["text"], "asset not found: missing.html")
        self.assertEqual(local["fetched"]["status"], 500)
        self.assertEqual(local["fetched"]["type"], "text/plain")
        self.assertEqual(local["fetched"]["text"], "asset not found: missing.html")
        # The page of the local scheme calls commands with its natively known origin.
        self.assertEqual(local["echo"], {"outcome": "resolved", "value": {"from": "local"}})

    def test_new_windows_from_pages_are_refused(self):
        self.start_app("--url", BASE + "/popup.html", "--title", "E2E Popup")
        popup = self.service.wait_kind("popup")
        self.assertEqual(popup, {"kind": "popup", "opened": False, "named": False,
                                 "url": BASE + "/popup.html"})
        # No other document was loaded anywhere, and no second window exists.
        self.assertEqual(self.service.data("other-loaded"), [])
        self.window_info("E2E Popup")
        self.assertEqual(self.probe("count", check=False).stdout.strip(), "1")

    def test_default_icon_and_menu_bar(self):
        self.start_app("--url", BASE + "/icon.html", "--title", "E2E Icon", "--size", "400,300",
                       "--default-icon", "--menu")
        loaded = self.service.wait_kind("icon-loaded")
        # The menu bar sits above the web view, which keeps the inner size.
        self.assertEqual((loaded["w"], loaded["h"]), (400, 300))
        info = self.window_info("E2E Icon")
        self.assertEqual(info["width"], 400)
        self.assertGreater(info["height"], 300)
        # The window got the default icon's picture.
        self.assertEqual(info["icon"], [48, 32])
        # The menu's own item reaches the application's menu handler: F10 opens the first
        # submenu, the first Down selects About, the second skips the separator to "E2E Item".
        self.key("E2E Icon", "F10", "Down", "Down", "Return")
        self.wait_line("MENU e2e-item")
        # Quit's shortcut ends the loop with status 0.
        self.key("E2E Icon", "ctrl+q")
        self.assertEqual(self.wait_exit(), 0)


    NORMAL = {"mapped": True, "wm_state": "normal"}
    def test_large_icon_reaches_the_window_system_as_a_box_average(self):
        # GDK drops an icon of more than 262,144 pixels from _NET_WM_ICON, where task bars read
        # it; the window gets a picture that fits 256 x 256 instead.
        width, height = 1000, 600

        def source(x, y):
            return (x * 255 // 999, y * 255 // 599, (x + y) % 256,
                    255 if x < 500 else (x * y) % 256)

        def box_average(column, row, out_w, out_h):
            # The block of source pixels a picture pixel covers; colours weighted by alpha.
            xs = range(column * width // out_w, (column + 1) * width // out_w)
            ys = range(row * height // out_h, (row + 1) * height // out_h)
            pixels = [source(x, y) for y in ys for x in xs]
            alpha = sum(p[3] for p in pixels)

            def colour(i):
                return 0 if alpha == 0 else (sum(p[i] * p[3] for p in pixels) + alpha // 2) // alpha

            a = (alpha + len(pixels) // 2) // len(pixels)
            return (a << 24) | (colour(0) << 16) | (colour(1) << 8) | colour(2)

        self.start_app("--url", BASE + "/icon.html", "--title", "E2E Large Icon", "--size",
                       "400,300", "--large-icon")
        self.service.wait_kind("icon-loaded")
        self.window_info("E2E Large Icon")
        result = self.probe("icon", "E2E Large Icon")
        icon = json.loads(result.stdout)
        # 256 along the longer side, the ratio kept: 600 * 256 / 1000 = 153.6.
        self.assertEqual((icon["width"], icon["height"]), (256, 154))
        self.assertEqual(len(icon["argb"]), 256 * 154)
        # Corners, the opaque and the translucent half, and blocks of 3 and of 4 source pixels.
        for column, row in [(0, 0), (255, 0), (0, 153), (255, 153), (127, 76), (128, 77),
                            (64, 30), (200, 100), (3, 151), (250, 2)]:
            with self.subTest(column=column, row=row):
                self.assertEqual(hex(icon["argb"][row * 256 + column]),
                                 hex(box_average(column, row, 256, 154)))

    ICONIC = {"mapped": False, "wm_state": "iconic"}

    def test_menu_items_act_on_windows(self):
        self.start_wm()
        self.start_app("--url", BASE + "/menu_windows.html", "--title", "E2E Menu Main",
                       "--size", "400,300", "--menu")
        self.assertEqual(self.service.wait_kind("menu-opened")["request"],
                         {"outcome": "resolved", "value": True})
        self.service.wait_kind("other-loaded")
        self.window_info("E2E Menu Main")
        self.window_info("E2E Menu Other")

        # Both windows carry the whole menu; Services and Hide Others are there but disabled.
        def item(label, enabled=True):
            return {"label": label, "enabled": enabled}
        expected_menu = [
            dict(item("E2E"), items=[
                item("About E2E Shell"), "-", item("E2E Item"), "-", item("Services", False),
                item("Hide E2E Shell"), item("Hide Others", False), item("Show All"), "-",
                item("Quit E2E Shell")]),
            dict(item("Edit"), items=[
                item("Undo"), item("Redo"), "-", item("Cut"), item("Copy"), item("Paste"),
                item("Select All")]),
            dict(item("Window"), items=[item("Minimize"), "-", item("Close Window")]),
        ]
        windows = self.toplevels()
        self.assertEqual(windows["E2E Menu Main"]["menu"], expected_menu)
        self.assertEqual(windows["E2E Menu Other"]["menu"], expected_menu)

        # About (the first item) opens a dialog over the window whose menu was used, naming
        # the application and its version; Escape closes it again.
        self.key("E2E Menu Main", "F10", "Down", "Return")
        self.window_info("About E2E Shell")
        about = self.toplevels()["About E2E Shell"]
        self.assertEqual(about["about"],
                         {"program": "E2E Shell", "version": "1.2.3", "parent": "E2E Menu Main"})
        self.key("About E2E Shell", "Escape")
        self.until(lambda: self.probe("info", "About E2E Shell", check=False).returncode == 1,
                   what="the about dialog to close")
        self.assertFalse(self.toplevels()["About E2E Shell"]["visible"])

        # Hide iconifies every window. The keys pass over the separator and the disabled
        # Services item: About, E2E Item, Hide.
        self.assertEqual(self.x_state("E2E Menu Main"), self.NORMAL)
        self.key("E2E Menu Main", "F10", "Down", "Down", "Down", "Return")
        self.until_state("E2E Menu Main", self.ICONIC, "main iconified by Hide")
        self.until_state("E2E Menu Other", self.ICONIC, "other iconified by Hide")

        # The user brings back one window; its Show All (past the disabled Hide Others)
        # brings back the other too.
        self.probe("restore", "E2E Menu Main")
        self.until_state("E2E Menu Main", self.NORMAL, "main restored")
        self.key("E2E Menu Main", "F10", "Down", "Down", "Down", "Down", "Return")
        self.until_state("E2E Menu Other", self.NORMAL, "other restored by Show All")
        self.window_info("E2E Menu Other")

        # Minimize acts on the window whose menu was used, and only on it.
        self.key("E2E Menu Other", "F10", "Right", "Right", "Down", "Return")
        self.until_state("E2E Menu Other", self.ICONIC, "other minimized")
        self.assertEqual(self.x_state("E2E Menu Main"), self.NORMAL)
        self.probe("restore", "E2E Menu Other")
        self.until_state("E2E Menu Other", self.NORMAL, "other restored")

        # Close Window closes that window as the user would: the core hears of it, and with
        # the main window still open the program goes on.
        self.key("E2E Menu Other", "F10", "Right", "Right", "Down", "Down", "Return")
        self.until(lambda: self.x_state("E2E Menu Other") is None, what="other to close")
        self.service.set_flag("other-closed")
        self.assertEqual(self.service.wait_kind("windows")["labels"],
                         {"outcome": "resolved", "value": ["main"]})
        self.assertIsNone(self.app.poll())
        # (The about dialog is kept, hidden, for the next About.)
        self.assertEqual([title for title, window in self.toplevels().items()
                          if window["visible"]], ["E2E Menu Main"])

        # Closing the last window the same way ends the program with status 0.
        self.key("E2E Menu Main", "F10", "Right", "Right", "Down", "Down", "Return")
        self.assertEqual(self.wait_exit(), 0)

    def test_menu_editing_commands_reach_the_page(self):
        self.start_app("--url", BASE + "/menu_edit.html", "--title", "E2E Edit", "--menu")
        ready = self.service.wait_kind("edit-ready")
        self.assertEqual(ready["focused"], "source")
        self.assertEqual(ready["selected"], [0, 0])
        self.window_info("E2E Edit")
        # Edit > Select All (the last item: Undo, Redo, Cut, Copy, Paste, Select All), then
        # Edit > Copy, in the focused text field.
        self.key("E2E Edit", "F10", "Right", *["Down"] * 6, "Return")
        self.key("E2E Edit", "F10", "Right", *["Down"] * 4, "Return")
        self.service.set_flag("copied")
        focused = self.service.wait_kind("target-focused")
        value = "copy me: 42 \u00fc"
        self.assertEqual(focused["source"], value)
        self.assertEqual(focused["selected"], [0, len(value)])
        self.assertEqual(focused["focused"], "target")
        # Edit > Paste into the other, empty field.
        self.key("E2E Edit", "F10", "Right", *["Down"] * 5, "Return")
        self.assertEqual(self.service.wait_kind("pasted"),
                         {"kind": "pasted", "value": value, "focused": "target"})


if __name__ == "__main__":
    unittest.main()
