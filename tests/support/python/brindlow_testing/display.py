"""An Xvfb display of a test's own, and looking at its windows through x11_probe."""

import json
import os
import subprocess
import time

from brindlow_testing.process import stop_process


class Xvfb:
    """An Xvfb server on a display number it picks itself (-displayfd)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
             "-screen", "0", "1600x1200x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        stop_process(self.process)


class ProbeHelpers:
    """Waiting and looking at windows through x11_probe, for test cases that have `probe_path`,
    `env()` and `wait_timeout` (the default deadline of their waits, in seconds)."""

    def probe(self, *args, check=True):
        # Typing waits after each key for the menus to show it, which a loaded machine slows.
        result = subprocess.run([self.probe_path, *args], env=self.env(), capture_output=True,
                                text=True, timeout=120)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def until(self, condition, timeout=None, what="condition"):
        deadline = time.monotonic() + (self.wait_timeout if timeout is None else timeout)
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                self.fail("timed out waiting for " + what)
            time.sleep(0.05)

    def window_info(self, title, timeout=None):
        deadline = time.monotonic() + (self.wait_timeout if timeout is None else timeout)
        while True:
            result = self.probe("info", title, check=False)
            if result.returncode == 0:
                return json.loads(result.stdout)
            if time.monotonic() > deadline:
                self.fail("no window %r: %s" % (title, result.stderr))
            time.sleep(0.05)

    def key(self, title, *names):
        """Focuses the window titled `title` and types the keys, each once the menus show the
        one before."""
        self.probe("key", title, *names)
