#!/usr/bin/env python3
"""Process tests of the sign-in handoff in the real program, as a user runs it.

Each test starts its own Xvfb display and session bus, a small service on localhost:3000 with a
sign-in page and a desktop-bridge page, and the program brindlow-desktop pointed at that service.
The pages report what they saw to the service: the sign-in page the loopback bridge URL it was
handed, the desktop-bridge page the handoff it took with consume_auth_handoff.

Run one test: signin_process_test.py SigninProcess.test_NAME, with BRINDLOW_DESKTOP naming the
program (CTest sets it).
"""

import http.client
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from brindlow_testing.display import Xvfb
from brindlow_testing.process import end_program

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")

BASE = "http://localhost:3000"
ROUTES = {"/login": "login.html", "/auth/desktop-bridge": "desktop-bridge.html"}
LOG_FOLDER = os.path.join("Library", "Logs", "example.brindlow.desktop")
# A user id that is not the test's own.
OTHER_UID = 65534


class _Server(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


class _Server6(_Server):
    address_family = socket.AF_INET6


class Service:
    """The service's two pages on localhost:3000, and the reports the pages send."""

    def __init__(self):
        self.reports = []
        self.changed = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, body=b"", kind="text/plain; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):  # noqa: N802 - the base class's naming
                page = ROUTES.get(urllib.parse.urlsplit(self.path).path)
                if page is None:
                    self.answer(404, b"not found")
                    return
                with open(os.path.join(PAGES, page), "rb") as source:
                    self.answer(200, source.read(), "text/html; charset=utf-8")

            def do_POST(self):  # noqa: N802
                length = int(self.headers.get("Content-Length") or 0)
                data = json.loads(self.rfile.read(length).decode("utf-8"))
                with service.changed:
                    service.reports.append(data)
                    service.changed.notify_all()
                self.answer(204)

        # Port 3000 is one per machine: wait (with a deadline) while another test holds it.
        deadline = time.monotonic() + 120
        while True:
            try:
                self.servers = [_Server(("127.0.0.1", 3000), Handler)]
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        # "localhost" may resolve to ::1 first; answer there too when the host has IPv6.
        try:
            self.servers.append(_Server6(("::1", 3000), Handler))
        except OSError:
            pass
        for server in self.servers:
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                             daemon=True).start()

    def stop(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def wait_kind(self, kind, timeout=30, count=1):
        """The data of the `count`-th report of this kind."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                found = [r for r in self.reports if r.get("kind") == kind]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no report %r within %d s: %s"
                                         % (kind, timeout, self.reports))
                self.changed.wait(left)


class SessionBus:
    """A session bus of the test's own."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class SigninProcess(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.program = os.environ["BRINDLOW_DESKTOP"]
        self.work = tempfile.mkdtemp(prefix="brindlow-signin-process-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.bus = SessionBus()
        self.addCleanup(self.bus.stop)
        self.service = Service()
        self.addCleanup(self.service.stop)
        self.app = None
        self.addCleanup(self.stop_app)

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.xvfb.display,
            "GDK_BACKEND": "x11",
            "HOME": self.work,
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_RUNTIME_DIR": self.work,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "BRINDLOW_SARVO_START_URL": BASE + "/login",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("BRINDLOW_SARVO_PROTOCOL", None)
        return env

    def start_app(self):
        self.out_path = os.path.join(self.work, "app.out")
        self.out = open(self.out_path, "wb")
        self.app = subprocess.Popen([self.program], stdout=self.out, stderr=subprocess.STDOUT,
                                    env=self.env(), cwd=self.work, start_new_session=True)

    def stop_app(self):
        if self.app is None:
            return
        end_program(self.app, grace=10)
        self.out.close()

    def console(self):
        with open(self.out_path, "r", encoding="utf-8", errors="replace") as out:
            return out.read()

    def log_file(self):
        path = os.path.join(self.work, LOG_FOLDER, "desktop.log")
        with open(path, "r", encoding="utf-8", errors="replace") as log:
            return log.read()

    def assert_never_logged(self, token):
        self.assertNotIn(token, self.log_file())
        self.assertNotIn(token, self.console())

    def bridge_url(self):
        self.service.wait_kind("login")
        report = self.service.wait_kind("bridge-url")
        self.assertNotIn("error", report)
        return report["url"]

    def test_a_second_launch_with_a_sign_in_link_sends_the_main_window_to_the_bridge_page(self):
        self.start_app()
        self.bridge_url()  # the first instance is up and its main window shows the sign-in page
        second = subprocess.run(
            [self.program, "brindlow://auth/complete?ott=launch-secret-7&next=%2Fprojects"],
            env=self.env(), cwd=self.work, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout + second.stderr, b"", "the second launch writes nothing")
        handoff = self.service.wait_kind("handoff")
        self.assertEqual(handoff, {
            "kind": "handoff",
            "url": BASE + "/auth/desktop-bridge?next=%2Fprojects",
            "handoff": {"token": "launch-secret-7", "next": "/projects"},
        })
        self.assertIn("[INFO] [main] applying desktop auth return {\"next\":\"/projects\"}",
                      self.log_file())
        self.assert_never_logged("launch-secret-7")

    def test_a_bridge_request_a_page_asked_for_reaches_consume_auth_handoff(self):
        self.start_app()
        url = urllib.parse.urlsplit(self.bridge_url())
        self.assertEqual(url.hostname, "127.0.0.1")
        self.assertEqual(url.path, "/auth/complete")
        target = url.path + "?" + url.query + "&ott=bridge-secret-9&next=%2Fhome"

        def get(path):
            connection = http.client.HTTPConnection("127.0.0.1", url.port, timeout=30)
            connection.request("GET", path)
            response = connection.getresponse()
            answer = (response.status, response.getheader("Content-Type"), response.read())
            connection.close()
            return answer

        self.assertEqual(get(target), (
            200, "text/html; charset=utf-8",
            b"<h1>Sign-in complete</h1><p>You can return to Brindlow now.</p>"
            b"<script>window.close();</script>"))
        handoff = self.service.wait_kind("handoff")
        self.assertEqual(handoff, {
            "kind": "handoff",
            "url": BASE + "/auth/desktop-bridge?next=%2Fhome",
            "handoff": {"token": "bridge-secret-9", "next": "/home"},
        })
        # The state value that let the request in is spent.
        self.assertEqual(get(target)[0], 400)
        log = self.log_file()
        self.assertIn("[INFO] [auth-bridge] auth bridge complete {\"next\":\"/home\"}", log)
        self.assertIn("[INFO] [main] ipc consume auth handoff "
                      "{\"hasHandoff\":true,\"next\":\"/home\"}", log)
        self.assert_never_logged("bridge-secret-9")

    def test_a_bridge_request_of_another_local_user_gets_no_answer(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to send a request under another user id")
        self.start_app()
        url = urllib.parse.urlsplit(self.bridge_url())
        target = url.path + "?" + url.query
        # Another local user who read the live state value in the process list.
        answer = request_as_user(OTHER_UID, url.port,
                                 "GET %s&ott=intruder-secret-3 HTTP/1.1\r\n\r\n" % target)
        self.assertEqual(answer, b"", "the other user's request was answered")
        connection = http.client.HTTPConnection("127.0.0.1", url.port, timeout=30)
        connection.request("GET", target + "&ott=own-secret-4&next=%2Fhome")
        response = connection.getresponse()
        self.assertEqual((response.status, response.read()), (
            200, b"<h1>Sign-in complete</h1><p>You can return to Brindlow now.</p>"
                 b"<script>window.close();</script>"))
        connection.close()
        self.assertEqual(self.service.wait_kind("handoff")["handoff"],
                         {"token": "own-secret-4", "next": "/home"})
        # Only the user's own request reached the checks.
        self.assertEqual(self.log_file().count("auth bridge request "), 1, self.log_file())
        self.assert_never_logged("intruder-secret-3")
        self.assert_never_logged("own-secret-4")


def request_as_user(uid, port, request):
    """What a child process running as `uid` gets back for `request` sent to the loopback
    `port`, up to the server's close (a reset counts as a close)."""
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.close(read_end)
            os.setgid(uid)
            os.setuid(uid)
            with socket.create_connection(("127.0.0.1", port), timeout=30) as client:
                try:
                    client.sendall(request.encode())
                except OSError:
                    pass  # closed before the whole request was sent
                received = b""
                while True:
                    try:
                        part = client.recv(4096)
                    except ConnectionResetError:
                        break
                    if not part:
                        break
                    received += part
            os.write(write_end, received)
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as reader:
        received = reader.read()
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise AssertionError("the child running as user %d failed" % uid)
    return received


if __name__ == "__main__":
    unittest.main()
