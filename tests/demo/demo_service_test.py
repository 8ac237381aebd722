#!/usr/bin/env python3
"""Process tests of the demo service (demo/demo_service.py) over real sockets: every request
leaves a kept-alive connection ready for the next one, and a body it cannot take ends the
connection instead of being read as the next request.

The service runs in this process on a port of its own (port 0); the e2e cases in tests/e2e
drive it through the real program on localhost:3000.
"""

import http.client
import importlib.util
import json
import os
import sys
import threading
import unittest


def import_demo_service():
    """The demo service's module, from the file CTest names in BRINDLOW_DEMO_SERVICE: the demo is
    a product, not test code, so the test takes it by its path, as the e2e cases run it."""
    spec = importlib.util.spec_from_file_location("demo_service",
                                                  os.environ["BRINDLOW_DEMO_SERVICE"])
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


demo_service = import_demo_service()


class DemoService(unittest.TestCase):
    def setUp(self):
        self.server = demo_service.DemoServer(("127.0.0.1", 0), demo_service.DemoState(),
                                              verbose=False)
        thread = threading.Thread(target=self.server.serve_forever,
                                  kwargs={"poll_interval": 0.05})
        thread.start()

        def stop():
            self.server.shutdown()
            self.server.server_close()
            thread.join()
        self.addCleanup(stop)

    def connect(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.server_address[1],
                                                timeout=10)
        self.addCleanup(connection.close)
        return connection

    def request(self, connection, method, path, body=None, headers=None):
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response, response.read()

    def test_every_request_leaves_the_connection_ready_for_the_next(self):
        json_type = {"Content-Type": "application/json"}
        cases = [
            # (method, path, body, status): the bodies the demo's pages send, and a few more.
            ("POST", "/api/demo-token", "{}", 200),
            ("POST", "/api/session", '{"token": "demo-not-issued"}', 403),
            ("POST", "/api/session", "not json", 403),
            ("POST", "/api/sign-out", "{}", 200),
            ("POST", "/api/ready", '{"path": "/login"}', 204),
            ("POST", "/api/no-such-endpoint", '{"a": 1}', 404),
            ("POST", "/api/demo-token", None, 200),
            ("GET", "/api/me", "{}", 401),
        ]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path, body=body):
                connection = self.connect()
                response, _ = self.request(connection, method, path, body, json_type)
                self.assertEqual(response.status, status)
                self.assertFalse(response.will_close)
                socket_before = connection.sock
                # The next request on the same connection is read from its own first byte.
                response, page = self.request(connection, "GET", "/login")
                self.assertIs(connection.sock, socket_before, "the connection was kept")
                self.assertEqual(response.status, 200, page[:200])
                self.assertIn(b"<title>Brindlow - Sign in</title>", page)

    def test_a_body_it_cannot_take_ends_the_connection(self):
        cases = [
            # (headers, body, status)
            ({"Transfer-Encoding": "chunked"}, b"2\r\n{}\r\n0\r\n\r\n", 411),
            ({"Content-Length": str(demo_service.MAX_BODY + 1)}, b"{}", 413),
            ({"Content-Length": "-1"}, b"{}", 400),
            ({"Content-Length": "two"}, b"{}", 400),
        ]
        for headers, body, status in cases:
            with self.subTest(headers=headers):
                connection = self.connect()
                connection.putrequest("POST", "/api/demo-token")
                for name, value in headers.items():
                    connection.putheader(name, value)
                connection.endheaders(body)
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, status)
                self.assertTrue(response.will_close)
                # Whatever followed was never read as a request: the service hung up.
                self.assertEqual(connection.sock, None)

    def test_the_demo_token_road_over_http_signs_in_once(self):
        connection = self.connect()
        json_type = {"Content-Type": "application/json"}
        response, body = self.request(connection, "POST", "/api/demo-token", "{}", json_type)
        token = json.loads(body)["token"]
        response, body = self.request(connection, "POST", "/api/session",
                                      json.dumps({"token": token}), json_type)
        self.assertEqual(response.status, 200, body)
        cookie = response.getheader("Set-Cookie").split(";")[0]
        response, body = self.request(connection, "GET", "/api/me", headers={"Cookie": cookie})
        self.assertEqual((response.status, json.loads(body)["user"]["email"]),
                         (200, "demo@brindlow.example"))
        # A token starts one session only.
        response, _ = self.request(connection, "POST", "/api/session",
                                   json.dumps({"token": token}), json_type)
        self.assertEqual(response.status, 403)


if __name__ == "__main__":
    unittest.main()
