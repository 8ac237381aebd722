#!/usr/bin/env python3
"""A small demo of the Brindlow web service, for trying the desktop application locally.

Serves the service's pages that the desktop application opens, on http://localhost:3000:

  /login                  sign-in page: starts a sign-in in the system browser (or finishes one
                          here with a demo token when there is no browser)
  /auth/desktop-start     the system browser's page: "signs in" a demo user and links back to the
                          application's loopback bridge with a one-time token
  /auth/desktop-bridge    takes the sign-in handoff from the application and starts a session
  /dashboard              the signed-in page: timer window, diagnostic log, history, links
  /desktop/timer-window   the small always-on-top timer window
  /                       sends the visitor to /dashboard

plus a few JSON endpoints under /api/ that the pages use. Tokens and sessions live in memory.

Run: demo_service.py [--port 3000] [--ready-file PATH]. It prints "ready" once it listens. With
--ready-file, the path of each page that has loaded, had its first answers and painted in the
application is written to PATH, the latest in place of the one before (scripts/run --screenshot
waits for it). Standard library only.
"""

import argparse
import html
import http.cookies
import http.server
import json
import os
import secrets
import signal
import socket
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
DEFAULT_PORT = 3000
DEMO_USER = {"name": "Demo User", "email": "demo@brindlow.example"}
TOKEN_LIFETIME = 300  # seconds a one-time sign-in token stays valid
SESSION_COOKIE = "brindlow_demo_session"
MAX_BODY = 64 * 1024  # bytes; the pages send a few dozen

# Pages by path; each file is served as it is.
ROUTES = {
    "/login": "login.html",
    "/dashboard": "dashboard.html",
    "/auth/desktop-bridge": "desktop-bridge.html",
    "/desktop/timer-window": "timer.html",
    "/static/demo.css": "demo.css",
    "/static/demo.js": "demo.js",
}

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
}


class DemoState:
    """Issued sign-in tokens and open sessions, shared by the request threads."""

    def __init__(self, ready_file=None):
        self.lock = threading.Lock()
        self.tokens = {}  # token -> time issued
        self.sessions = {}  # session id -> user
        self.ready_file = ready_file

    def issue_token(self):
        token = "demo-" + secrets.token_urlsafe(24)
        with self.lock:
            self.tokens[token] = time.monotonic()
        return token

    def redeem_token(self, token):
        """Starts a session for a token issued here, once; answers the session id or None."""
        with self.lock:
            issued = self.tokens.pop(token, None)
            if issued is None or time.monotonic() - issued > TOKEN_LIFETIME:
                return None
            session = secrets.token_urlsafe(24)
            self.sessions[session] = dict(DEMO_USER)
            return session

    def user(self, session):
        with self.lock:
            return self.sessions.get(session)

    def end_session(self, session):
        with self.lock:
            self.sessions.pop(session, None)

    def page_ready(self, path):
        """Writes `path` to the ready file in place of the page before it, whole at once."""
        if self.ready_file is None:
            return
        with self.lock:
            with open(self.ready_file + ".part", "w", encoding="utf-8") as out:
                out.write(path + "\n")
            os.replace(self.ready_file + ".part", self.ready_file)


def bridge_return_url(bridge, token, next_path):
    """The application's loopback URL with the token and `next` added, or None when `bridge` is
    not a loopback sign-in URL of the application (so this page cannot be used to send anyone's
    token elsewhere)."""
    try:
        parts = urllib.parse.urlsplit(bridge)
        port = parts.port
    except ValueError:
        return None
    if (parts.scheme != "http" or parts.hostname != "127.0.0.1" or port is None
            or parts.path != "/auth/complete" or parts.username or parts.password):
        return None
    query = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
    if not any(key == "state" for key, _ in query):
        return None
    query += [("ott", token), ("next", next_path)]
    return urllib.parse.urlunsplit(
        ("http", "127.0.0.1:%d" % port, "/auth/complete", urllib.parse.urlencode(query), ""))


def in_app_path(value, default="/dashboard"):
    value = (value or "").strip()
    return value if value.startswith("/") and not value.startswith("//") else default


START_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Brindlow - Sign in to the desktop app</title>
<link rel="stylesheet" href="/static/demo.css">
</head>
<body class="browser">
<main class="card narrow">
  <h1>Brindlow</h1>
  {body}
</main>
</body>
</html>
"""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrindlowDemo/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if self.server.verbose:
            super().log_message(format, *args)

    # -- answers ----------------------------------------------------------------------------

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer_json(self, status, value, headers=()):
        self.answer(status, json.dumps(value).encode("utf-8"), "application/json", headers)

    def redirect(self, location):
        self.answer(302, b"", headers=[("Location", location)])

    def session_id(self):
        cookies = http.cookies.SimpleCookie()
        try:
            cookies.load(self.headers.get("Cookie") or "")
        except http.cookies.CookieError:
            return None
        morsel = cookies.get(SESSION_COOKIE)
        return morsel.value if morsel else None

    def take_body(self):
        """Reads the request's whole body, so that on a kept-alive connection the next request
        starts where this one ends. When the body cannot be taken (no usable length, or larger
        than any page of the demo sends) it answers the refusal itself, closes the connection
        and gives None."""
        refusal = None
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if self.headers.get("Transfer-Encoding"):
            refusal = (411, b"a request body needs a Content-Length")
        elif length < 0:
            refusal = (400, b"bad Content-Length")
        elif length > MAX_BODY:
            refusal = (413, b"request body too large")
        if refusal:
            self.close_connection = True
            self.answer(*refusal, headers=[("Connection", "close")])
            return None
        return self.rfile.read(length) if length else b""

    @staticmethod
    def json_of(body):
        try:
            return json.loads(body.decode("utf-8")) if body else None
        except (UnicodeDecodeError, json.JSONDecodeError):
            return None

    # -- requests ---------------------------------------------------------------------------

    def do_HEAD(self):  # noqa: N802 - the base class's naming
        self.do_GET()

    def do_GET(self):  # noqa: N802
        parts = urllib.parse.urlsplit(self.path)
        if self.take_body() is None:
            return
        if parts.path == "/":
            self.redirect("/dashboard")
        elif parts.path == "/auth/desktop-start":
            self.desktop_start(urllib.parse.parse_qs(parts.query))
        elif parts.path == "/api/me":
            user = self.server.state.user(self.session_id())
            self.answer_json(200 if user else 401, {"user": user})
        elif parts.path in ROUTES:
            name = ROUTES[parts.path]
            with open(os.path.join(PAGES, name), "rb") as page:
                body = page.read()
            self.answer(200, body, TYPES[os.path.splitext(name)[1]])
        else:
            self.answer(404, b"not found")

    def do_POST(self):  # noqa: N802
        path = urllib.parse.urlsplit(self.path).path
        state = self.server.state
        body = self.take_body()
        if body is None:
            return
        if path == "/api/demo-token":
            # For a machine without a browser: the login page finishes the sign-in itself.
            self.answer_json(200, {"token": state.issue_token()})
        elif path == "/api/session":
            request = self.json_of(body)
            token = request.get("token") if isinstance(request, dict) else None
            session = state.redeem_token(token) if isinstance(token, str) else None
            if session is None:
                self.answer_json(403, {"error": "This sign-in link is not valid any more."})
                return
            cookie = "%s=%s; Path=/; HttpOnly; SameSite=Lax" % (SESSION_COOKIE, session)
            self.answer_json(200, {"user": state.user(session)}, [("Set-Cookie", cookie)])
        elif path == "/api/sign-out":
            state.end_session(self.session_id())
            cookie = "%s=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax" % SESSION_COOKIE
            self.answer_json(200, {}, [("Set-Cookie", cookie)])
        elif path == "/api/ready":
            request = self.json_of(body)
            page = request.get("path") if isinstance(request, dict) else None
            state.page_ready(page if isinstance(page, str) else "?")
            self.answer(204)
        else:
            self.answer(404, b"not found")

    def desktop_start(self, query):
        """The system browser's sign-in page: a demo user is signed in at once, and the link
        back carries a fresh one-time token to the application's loopback bridge."""
        bridge = (query.get("bridge") or [""])[0]
        next_path = in_app_path((query.get("next") or [""])[0])
        target = bridge_return_url(bridge, self.server.state.issue_token(), next_path)
        if target is None:
            body = ("<p>This page finishes a sign-in that the Brindlow desktop app starts.</p>"
                    "<p>Open the app and choose <b>Sign in with your browser</b>.</p>")
            status = 400
        else:
            body = ('<p>You are signed in as <b>%s</b>.</p>'
                    '<p><a class="button primary" id="return" href="%s">Return to the '
                    'Brindlow app</a></p>'
                    '<p class="hint">The link hands a one-time token to the app on this '
                    'computer; you can close this tab afterwards.</p>'
                    % (html.escape(DEMO_USER["email"]), html.escape(target, quote=True)))
            status = 200
        self.answer(status, START_PAGE.format(body=body).encode("utf-8"),
                    "text/html; charset=utf-8")


class DemoServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, verbose, family=socket.AF_INET):
        self.address_family = family
        self.state = state
        self.verbose = verbose
        super().__init__(address, Handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--ready-file", help="write the path of the latest loaded page here")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args()

    state = DemoState(args.ready_file)
    try:
        servers = [DemoServer(("127.0.0.1", args.port), state, args.verbose)]
    except OSError as error:
        raise SystemExit("demo service: cannot listen on 127.0.0.1:%d: %s"
                         % (args.port, error.strerror or error))
    # "localhost" may resolve to ::1 first; answer there too when the host has IPv6.
    try:
        servers.append(DemoServer(("::1", args.port), state, args.verbose, socket.AF_INET6))
    except OSError:
        pass
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("ready", flush=True)
    stop.wait()
    for server in servers:
        server.shutdown()
        server.server_close()


if __name__ == "__main__":
    main()
