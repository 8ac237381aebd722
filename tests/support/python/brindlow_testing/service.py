"""The end-to-end test service: serves pages from a folder and collects what pages report.

Pages are served over HTTP on localhost (port 3000 unless told otherwise); a path without a
file of its own is served from the file of that name with ".html" added. A page reports what
it saw by POSTing a JSON body to /report (any content type, so `navigator.sendBeacon` and
cross-origin `fetch(..., {mode: "no-cors"})` work too); every report is kept in arrival order
with the origin and page that sent it, once per "?id=" (a page may send a report again). GET /reports answers the list as JSON. A test lets a
waiting page go on by setting a flag, which the page polls with GET /flag/NAME.

Use it in-process:

    with TestService(root) as service:
        ...
        report = service.wait_for(lambda r: r["data"].get("kind") == "done", timeout=20)

or as a program: `python3 -m brindlow_testing.service --root DIR [--port 3000 ...]`, which
prints one line "ready" once it listens and serves until it is terminated.

Standard library only.
"""

import argparse
import http.server
import json
import mimetypes
import os
import signal
import socket
import threading
import time
import urllib.parse

DEFAULT_PORT = 3000

_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
    ".png": "image/png",
}


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, service, family=socket.AF_INET):
        self.address_family = family
        self.service = service
        super().__init__(address, handler)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "E2ETestService/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if self.server.service.verbose:
            super().log_message(format, *args)

    def _cors(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Cache-Control", "no-store")

    def _answer(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self._cors()
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_OPTIONS(self):  # noqa: N802 - the base class's naming
        self._answer(204)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        if parts.path != "/report":
            self._answer(404, b"not found")
            return
        # A page sends a report again when its first attempt failed on the way; one whose id
        # arrived before is answered and not kept twice.
        report_id = urllib.parse.parse_qs(parts.query).get("id", [None])[0]
        if not self.server.service._first_report_id(report_id):
            self._answer(204)
            return
        try:
            data = json.loads(raw.decode("utf-8")) if raw else None
        except (UnicodeDecodeError, json.JSONDecodeError):
            data = {"unparsed": raw.decode("utf-8", "replace")}
        self.server.service._add_report({
            "data": data,
            "origin": self.headers.get("Origin"),
            "referer": self.headers.get("Referer"),
            "host": self.headers.get("Host"),
        })
        self._answer(204)

    def do_HEAD(self):  # noqa: N802
        self.do_GET()

    def do_GET(self):  # noqa: N802
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path.startswith("/flag/"):
            is_set = self.server.service.has_flag(path[len("/flag/"):])
            self._answer(200 if is_set else 404, b"set" if is_set else b"not set")
            return
        if path == "/reports":
            body = json.dumps(self.server.service.reports()).encode("utf-8")
            self._answer(200, body, "application/json")
            return
        if path.endswith("/"):
            path += "index.html"
        root = self.server.service.root
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        # Paths of a web application ("/login") are served from the page of that name.
        if not os.path.isfile(full) and os.path.isfile(full + ".html"):
            full += ".html"
        if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
            self._answer(404, b"not found")
            return
        with open(full, "rb") as page:
            body = page.read()
        ext = os.path.splitext(full)[1].lower()
        kind = _TYPES.get(ext) or mimetypes.guess_type(full)[0] or "application/octet-stream"
        self._answer(200, body, kind)


class TestService:
    """Serves `root` on localhost at each of `ports` and keeps the reports pages post."""

    def __init__(self, root, ports=(DEFAULT_PORT,), verbose=False):
        self.root = os.path.realpath(root)
        self.ports = tuple(ports)
        self.verbose = verbose
        self._servers = []
        self._threads = []
        self._reports = []
        self._flags = set()
        self._report_ids = set()
        self._changed = threading.Condition()

    def start(self):
        for port in self.ports:
            self._servers.append(_Server(("127.0.0.1", port), _Handler, self))
            # "localhost" may resolve to ::1 first; answer there too when the host has IPv6.
            try:
                self._servers.append(_Server(("::1", port), _Handler, self, socket.AF_INET6))
            except OSError:
                pass
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                      daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        for thread in self._threads:
            thread.join(timeout=5)
        self._servers.clear()
        self._threads.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _first_report_id(self, report_id):
        """True unless a report with this id (when it has one) arrived before."""
        with self._changed:
            if report_id is None:
                return True
            if report_id in self._report_ids:
                return False
            self._report_ids.add(report_id)
            return True

    def _add_report(self, report):
        with self._changed:
            report["index"] = len(self._reports)
            self._reports.append(report)
            self._changed.notify_all()

    def set_flag(self, name):
        """Sets a flag that pages poll with GET /flag/NAME (200 once set, 404 before)."""
        with self._changed:
            self._flags.add(name)

    def has_flag(self, name):
        with self._changed:
            return name in self._flags

    def reports(self):
        """Every report so far, oldest first (copies of the records)."""
        with self._changed:
            return [dict(r) for r in self._reports]

    def data(self, kind=None):
        """The data of every report, or of those whose data has "kind" == kind."""
        return [r["data"] for r in self.reports()
                if kind is None or (isinstance(r["data"], dict) and r["data"].get("kind") == kind)]

    def wait_for(self, predicate, timeout=20.0):
        """The first report for which predicate(report) is true; AssertionError after timeout."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for report in self._reports:
                    if predicate(report):
                        return dict(report)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "no matching report within %.0f s; reports: %s"
                        % (timeout, json.dumps(self._reports)[:4000]))
                self._changed.wait(left)

    def wait_kind(self, kind, timeout=20.0):
        """The data of the first report whose data has "kind" == kind."""
        report = self.wait_for(
            lambda r: isinstance(r["data"], dict) and r["data"].get("kind") == kind, timeout)
        return report["data"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder of pages to serve")
    parser.add_argument("--port", type=int, action="append", help="port (repeatable)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    service = TestService(args.root, args.port or [DEFAULT_PORT], args.verbose).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("ready", flush=True)
    stop.wait()
    service.stop()


if __name__ == "__main__":
    main()
