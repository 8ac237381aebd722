#!/usr/bin/env python3
"""Process tests of the brindlow-desktop program and of its start-up with failures injected.

The failure cases run the start-up test program (the program's own start-up code, with the
thread creation, the context building or the shell's build made to fail) and check standard
error and the exit status. The no-display cases run the real program where no display can be
opened. The running cases start the real program under an Xvfb display of their own (the test
runs inside its own session bus) with a fresh home folder, and look at the log file, the X
windows and a second launch.

Run: program_process_test.py with BRINDLOW_DESKTOP, BRINDLOW_STARTUP_FAILURE_PROGRAM and
SARVO_X11_PROBE naming the programs (CTest sets them).
"""

import os
import re
import resource
import select
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from brindlow_testing.display import Xvfb
from brindlow_testing.process import end_program

SOCKET = "/tmp/example_brindlow_desktop_si.sock"
TIME = r"\d+\.\d{3}Z"
LOG = os.path.join("Library", "Logs", "example.brindlow.desktop", "desktop.log")


def wait_for(condition, what, timeout=90.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def cpu_share_over_a_window(pid, seconds=2.0):
    """The share of one CPU that process `pid` uses over a window of `seconds`. A loop that spins
    on a failing call takes a whole CPU whenever it can get one, a waiting one next to nothing. The
    window is what is measured, not a wait for something to happen; a busy machine can only lower
    what the process gets, so it never makes a waiting process look busy."""
    def cpu_seconds():
        with open("/proc/%d/stat" % pid, encoding="ascii") as process_stat:
            # After the name in parentheses: utime and stime are fields 14 and 15 of proc(5).
            fields = process_stat.read().rpartition(")")[2].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    used, start = cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds() - used) / (time.monotonic() - start)


def lowest_free_descriptor(pid):
    """The lowest descriptor number that process `pid` has not open: with its limit there, it can
    open none."""
    held = {int(name) for name in os.listdir("/proc/%d/fd" % pid)}
    return next(number for number in range(len(held) + 1) if number not in held)


def hand_off_message(cwd, args):
    """The bytes a later launch sends: its working directory, two NUL bytes, its arguments."""
    return cwd.encode() + b"\0\0" + b"\0".join(arg.encode() for arg in args)


class StartupFailures(unittest.TestCase):
    def test_each_failure_ends_with_its_text_and_101_before_anything_else(self):
        program = os.environ["BRINDLOW_STARTUP_FAILURE_PROGRAM"]
        cases = [
            ("thread", r"unable to create thread with 8MiB stack: Resource temporarily unavailable\n"),
            ("context",
             r"thread 'generated sarvo context creation' panicked while building the application "
             r'context: frontend URL "not a url": [^\n]+\n'
             r"the generated Sarvo `Context` panicked during creation\n"),
            ("shell",
             r"error while running Brindlow Sarvo desktop app: the application context has no "
             r"access authority\n"),
        ]
        for mode, expected in cases:
            with self.subTest(mode=mode):
                home = tempfile.mkdtemp(prefix="brindlow-startup-")
                try:
                    env = dict(os.environ, HOME=home)
                    env.pop("DISPLAY", None)
                    done = subprocess.run([program, mode], env=env, capture_output=True,
                                          timeout=60)
                    self.assertEqual(done.returncode, 101, done.stderr)
                    self.assertRegex(done.stderr.decode(), "^" + expected + "$")
                    self.assertEqual(done.stdout, b"")
                    # Nothing of the application ran: no log folder.
                    self.assertEqual(os.listdir(home), [])
                finally:
                    shutil.rmtree(home, ignore_errors=True)


def unserved_display():
    """An X display name that no server on this machine answers: no socket, no lock file."""
    for number in range(99, 1000):
        if not any(os.path.exists(path) for path in
                   ("/tmp/.X11-unix/X%d" % number, "/tmp/.X%d-lock" % number)):
            return ":%d" % number
    raise AssertionError("every display number from :99 up is in use")


class NoDisplay(unittest.TestCase):
    def test_a_display_that_cannot_be_opened_ends_with_the_run_failure_text_and_101(self):
        program = os.environ["BRINDLOW_DESKTOP"]
        display = unserved_display()
        runtime = tempfile.mkdtemp(prefix="brindlow-no-display-run-")
        self.addCleanup(shutil.rmtree, runtime, True)
        cases = [
            ("nothing set", {}, "cannot open display: DISPLAY is not set"),
            ("DISPLAY naming no server", {"DISPLAY": display},
             "cannot open display " + display),
            ("WAYLAND_DISPLAY naming no socket",
             {"WAYLAND_DISPLAY": "brindlow-no-such-wayland", "XDG_RUNTIME_DIR": runtime},
             "cannot open display brindlow-no-such-wayland"),
        ]
        for name, settings, description in cases:
            with self.subTest(name):
                home = tempfile.mkdtemp(prefix="brindlow-no-display-")
                socket_before = os.path.exists(SOCKET)
                try:
                    env = {key: value for key, value in os.environ.items()
                           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                                          "XDG_RUNTIME_DIR")}
                    env.update(settings, HOME=home)
                    done = subprocess.run([program], env=env, capture_output=True, timeout=60)
                    self.assertEqual(done.returncode, 101, done.stderr)
                    # The one line, and no warning of GTK or GLib beside it.
                    self.assertEqual(done.stderr.decode(), "error while running Brindlow Sarvo "
                                     "desktop app: " + description + "\n")
                    self.assertEqual(done.stdout, b"")
                    # Nothing of the application ran, and nothing was left in the home folder:
                    # no log file, no folder of its own or of the toolkit's. The launch listened
                    # for later launches (the display comes after that), and stopped again.
                    self.assertEqual(os.listdir(home), [])
                    if not socket_before:
                        self.assertFalse(os.path.exists(SOCKET))
                finally:
                    shutil.rmtree(home, ignore_errors=True)


class RunningProgram(unittest.TestCase):
    def setUp(self):
        self.program = os.environ["BRINDLOW_DESKTOP"]
        self.probe = os.environ["SARVO_X11_PROBE"]
        self.home = tempfile.mkdtemp(prefix="brindlow-program-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.env = dict(os.environ, HOME=self.home, DISPLAY=self.xvfb.display, GDK_BACKEND="x11",
                        # A closed local port: the page fails to load, the window opens anyway.
                        BRINDLOW_SARVO_START_URL="http://127.0.0.1:9/login")
        self.env.pop("BRINDLOW_SARVO_PROTOCOL", None)
        self.first = None
        self.first_err = b""

    def tearDown(self):
        if self.first is not None:
            end_program(self.first, grace=10)
            self.first.stdout.close()
            self.first.stderr.close()
            # The socket of the instance this test started, left behind by its end.
            if os.path.exists(SOCKET) and os.stat(SOCKET).st_uid == os.getuid():
                os.unlink(SOCKET)

    def log_lines(self):
        try:
            with open(os.path.join(self.home, LOG), encoding="utf-8") as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def mode(self, path):
        """The permission bits of `path` under the home folder."""
        return stat.S_IMODE(os.stat(os.path.join(self.home, path)).st_mode)

    def wait_for_first_err(self, line, count):
        """Waits until the first instance has written `line` `count` times on standard error."""
        deadline = time.monotonic() + 90
        while self.first_err.decode(errors="replace").count(line + "\n") < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.first.stderr], [], [], left)[0]:
                raise AssertionError("the first instance did not write %r %d times; it wrote %r"
                                     % (line, count, self.first_err))
            chunk = os.read(self.first.stderr.fileno(), 65536)
            if not chunk:
                raise AssertionError("the first instance ended; it wrote %r" % self.first_err)
            self.first_err += chunk

    def bridge_port(self):
        for line in self.log_lines():
            found = re.search(r'auth bridge listening \{"host":"127\.0\.0\.1","port":(\d+)\}',
                              line)
            if found:
                return int(found.group(1))
        raise AssertionError("no bridge port in the log")

    def window_count(self):
        done = subprocess.run([self.probe, "count"], env=self.env, capture_output=True, timeout=30)
        return int(done.stdout.decode().strip() or "-1")

    def start_first(self):
        self.first = subprocess.Popen([self.program], env=self.env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, start_new_session=True)
        try:
            wait_for(lambda: any("auth bridge listening" in line for line in self.log_lines()),
                     "the bridge's log line")
            wait_for(lambda: self.window_count() == 1, "the main window")
        except AssertionError as error:
            # Another instance of the program on this machine takes the launch (status 0).
            raise AssertionError("%s; first instance status %s, log %r"
                                 % (error, self.first.poll(), self.log_lines())) from None

    def test_start_writes_the_opening_lines_binds_the_bridge_and_opens_the_main_window(self):
        self.start_first()
        lines = self.log_lines()
        pid = self.first.pid
        log_path = re.escape(os.path.join(self.home, LOG))
        self.assertRegex(lines[0], "^" + TIME + r' \[INFO\] \[logger\] desktop log session started '
                         r'\{"packaged":true,"pid":' + str(pid) + r',"version":"0\.1\.24"\}$')
        self.assertRegex(lines[1], "^" + TIME + r' \[INFO\] \[main\] desktop logger initialized '
                         r'\{"logPath":"' + log_path + r'"\}$')
        self.assertRegex(lines[2], "^" + TIME + r' \[INFO\] \[auth-bridge\] auth bridge listening '
                         r'\{"host":"127\.0\.0\.1","port":\d+\}$')
        self.assertEqual(self.first.poll(), None)
        # Every folder the logger made, and the file, are the user's alone.
        for folder in ("Library", os.path.join("Library", "Logs"), os.path.dirname(LOG)):
            self.assertEqual(self.mode(folder), 0o700, folder)
        self.assertEqual(self.mode(LOG), 0o600)

    def test_an_earlier_runs_open_log_is_made_private_and_the_folders_above_left_alone(self):
        os.makedirs(os.path.join(self.home, os.path.dirname(LOG)))
        with open(os.path.join(self.home, LOG), "w", encoding="utf-8") as log:
            log.write("from an earlier run\n")
        for path, mode in (("Library", 0o755), (os.path.join("Library", "Logs"), 0o755),
                           (os.path.dirname(LOG), 0o755), (LOG, 0o644)):
            os.chmod(os.path.join(self.home, path), mode)
        self.start_first()
        self.assertEqual(self.mode(os.path.dirname(LOG)), 0o700)
        self.assertEqual(self.mode(LOG), 0o600)
        self.assertEqual(self.mode("Library"), 0o755)
        self.assertEqual(self.mode(os.path.join("Library", "Logs")), 0o755)
        lines = self.log_lines()
        self.assertEqual(lines[0], "from an earlier run")
        self.assertIn("desktop log session started", lines[1])

    def test_a_second_launch_hands_over_and_ends_with_zero_leaving_no_trace_of_its_own(self):
        self.start_first()
        before = self.log_lines()
        work = tempfile.mkdtemp(prefix="brindlow-second-cwd-")
        self.addCleanup(shutil.rmtree, work, True)
        second = subprocess.run(
            [self.program, "brindlow://auth/complete?ott=second-token&next=/from-second"],
            env=self.env, cwd=work, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        # Every log line is copied to the console: no output means no log line, so neither the
        # logger nor the loopback bridge (which logs its port) ever started in it.
        self.assertEqual(second.stdout, b"")
        self.assertEqual(second.stderr, b"")
        # The running instance got the arguments and applied the sign-in return.
        wait_for(lambda: any('applying desktop auth return {"next":"/from-second"}' in line
                             for line in self.log_lines()), "the handed-over sign-in return")
        after = self.log_lines()
        self.assertEqual(after[:len(before)], before)
        self.assertFalse(any("desktop log session started" in line for line in after[1:]))
        self.assertFalse(any("second-token" in line for line in after))
        self.assertEqual(self.window_count(), 1)
        self.assertEqual(self.first.poll(), None)

    def test_silent_clients_never_delay_a_later_launch_and_each_drop_is_told(self):
        self.start_first()
        silent = []
        for _ in range(2):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(client.close)
            client.connect(SOCKET)
            silent.append(client)
        second = subprocess.run(
            [self.program, "brindlow://auth/complete?ott=after-silent&next=/past-silent"],
            env=self.env, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout + second.stderr, b"")
        wait_for(lambda: any('applying desktop auth return {"next":"/past-silent"}' in line
                             for line in self.log_lines()), "the handed-over sign-in return")
        # Each silent client is closed at its own time limit, and said to be.
        self.wait_for_first_err("sarvo: single instance: a later launch was dropped: it sent 0 "
                                "bytes in 5000 ms and no end", 2)
        for client in silent:
            client.settimeout(30)
            self.assertEqual(client.recv(1), b"", "a silent client is still held")
        self.assertEqual(self.first.poll(), None)

    def settled(self):
        """Waits until the program has started all it starts at first: its web engine begins
        threads of its own for a while after the window opens, and the toolkit ends the process
        when it cannot open the descriptors of a new one."""
        pid = self.first.pid
        def threads():
            return sorted(os.listdir("/proc/%d/task" % pid))
        seen = [threads(), time.monotonic()]
        def unchanged_for_a_while():
            now = threads()
            if now != seen[0]:
                seen[:] = [now, time.monotonic()]
            return time.monotonic() - seen[1] >= 2.0
        wait_for(unchanged_for_a_while, "the program's threads to settle")

    def test_at_the_descriptor_limit_both_listeners_wait_and_take_their_connections_after(self):
        self.start_first()
        self.settled()
        pid = self.first.pid
        limit = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid), limit[1]))
        try:
            # Both wait in their listeners' queues: the program can take neither now.
            launch = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(launch.close)
            launch.connect(SOCKET)
            bridge = socket.create_connection(("127.0.0.1", self.bridge_port()), timeout=30)
            self.addCleanup(bridge.close)
            share = cpu_share_over_a_window(pid)
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, limit)
        self.assertLess(share, 0.25, "the program spins at the descriptor limit")

        launch.settimeout(30)
        launch.sendall(hand_off_message(self.home, [
            self.program, "brindlow://auth/complete?ott=after-limit&next=/past-the-limit"]))
        launch.shutdown(socket.SHUT_WR)
        self.assertEqual(launch.recv(1), b"\x06", "the later launch was not taken")
        wait_for(lambda: any('applying desktop auth return {"next":"/past-the-limit"}' in line
                             for line in self.log_lines()), "the handed-over sign-in return")
        bridge.sendall(b"GET /auth/complete?state=none HTTP/1.1\r\n\r\n")
        self.assertTrue(bridge.recv(64).startswith(b"HTTP/1.1 400 Bad Request\r\n"),
                        "the bridge did not answer")
        self.assertEqual(self.first.poll(), None)


if __name__ == "__main__":
    unittest.main()
