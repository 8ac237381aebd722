"""The real program, brindlow-desktop, as the e2e tests start it: in a work folder of its own,
under an Xvfb display, pointed at whichever service listens on localhost:3000."""

import contextlib
import os
import re
import signal
import stat
import subprocess
import tempfile

from brindlow_testing.display import ProbeHelpers, Xvfb
from brindlow_testing.process import end_program, remove_tree

BASE = "http://localhost:3000"
IDENTIFIER = "example.brindlow.desktop"
BRIDGE_URL = re.compile(r"^http://127\.0\.0\.1:(\d+)/auth/complete\?state=bridge-\d+$")


class ProgramHelpers(ProbeHelpers):
    """The real program in a work folder of its own, for test cases that have `program` and
    `probe_path`: a fresh Xvfb display, a home folder, a recording `xdg-open` first on PATH, the
    program pointed at localhost:3000 (whichever service listens there), and what it wrote."""

    wait_timeout = 20

    def set_up_program(self):
        self.work = tempfile.mkdtemp(prefix="brindlow-e2e-")
        self.addCleanup(remove_tree, self.work)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.log_path = os.path.join(self.home, "Library", "Logs", IDENTIFIER, "desktop.log")
        self.launcher_record = os.path.join(self.work, "launched.txt")
        self.write_launcher()
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.apps = []

    # -- processes ------------------------------------------------------------------------

    def write_launcher(self):
        """`xdg-open` that records its arguments, one per line, and opens nothing."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        launcher = os.path.join(bin_dir, "xdg-open")
        with open(launcher, "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done >> '%s'\n"
                         % self.launcher_record)
        os.chmod(launcher, stat.S_IRWXU)
        self.bin_dir = bin_dir

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.xvfb.display,
            "GDK_BACKEND": "x11",
            "HOME": self.home,
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_RUNTIME_DIR": self.work,
            "PATH": self.bin_dir + os.pathsep + os.environ.get("PATH", ""),
            "BRINDLOW_SARVO_START_URL": BASE + "/login",
        })
        for name in ("WAYLAND_DISPLAY", "BRINDLOW_SARVO_PROTOCOL"):
            env.pop(name, None)
        return env

    def start_program(self, *args):
        if not self.apps:
            # Cleanups run last first: the programs end before the service and the display
            # that were set up before them.
            self.addCleanup(self.stop_programs)
        index = len(self.apps)
        out = open(os.path.join(self.work, "out-%d.txt" % index), "wb")
        err = open(os.path.join(self.work, "err-%d.txt" % index), "wb")
        app = subprocess.Popen([self.program, *args], stdout=out, stderr=err, env=self.env(),
                               cwd=self.work, start_new_session=True)
        app.files = (out, err)
        self.apps.append(app)
        return app

    def stop_programs(self):
        for app in self.apps:
            end_program(app)
            for f in app.files:
                f.close()

    def wait_exit(self, app, timeout=30):
        try:
            return app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end; its standard error:\n" + self.stderr(app))

    def stdout(self, app):
        return self.read(app.files[0].name)

    def stderr(self, app):
        return self.read(app.files[1].name)

    @staticmethod
    def read(path):
        try:
            with open(path, "r", encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log(self):
        """The diagnostic log, as text."""
        return self.read(self.log_path)

    def renderer_lines(self, marker):
        """The log's lines that hold `marker` or a count of dropped lines, without their
        times."""
        return [line.split(" ", 1)[1] for line in self.log().splitlines()
                if marker in line or "[desktop-renderer] dropped" in line]

    def launched(self):
        return self.read(self.launcher_record).splitlines()

    @contextlib.contextmanager
    def stopped(self, app):
        """Stops the program's own process for the body of the `with` (its web and network
        processes, and so its pages, go on), then lets it go on."""
        os.kill(app.pid, signal.SIGSTOP)
        try:
            self.until(lambda: self.read("/proc/%d/stat" % app.pid).rsplit(")", 1)[1].split()[0]
                       == "T", what="the program to stop")
            yield
        finally:
            os.kill(app.pid, signal.SIGCONT)
