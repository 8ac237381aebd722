"""Ending the processes a test started, and what they leave: a port, a folder."""

import os
import shutil
import signal
import socket
import subprocess
import time


def stop_process(process):
    """Asks `process` to end, kills it if it has not within 10 s, and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_until_port_free(port, deadline):
    """Polls, until `deadline` (a time.monotonic() value), for the loopback `port` to be free
    to listen on again: the next try to start a service on it then has a chance."""
    while time.monotonic() < deadline:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                return
            except OSError:
                pass
        time.sleep(0.05)


def end_program(process, grace=0):
    """Ends `process` (asking first for `grace` seconds, then killing it) and every process of
    its process group: a program's web and network processes live there, and none of them may
    outlive the test or write into its folder after it has been removed.

    The group is signalled while the leader is still unreaped (at worst a zombie), so that its
    id cannot yet belong to another process; only then is the leader reaped. A leader the test
    has reaped itself is followed only while members of its group are left, which hold the id."""
    if process.returncode is None:
        if grace > 0:
            # Not terminate(): it reaps a leader that has ended.
            os.kill(process.pid, signal.SIGTERM)
            deadline = time.monotonic() + grace
            while not ended_unreaped(process) and time.monotonic() < deadline:
                time.sleep(0.02)
        kill_group(process.pid)
    elif group_has_members(process.pid):
        kill_group(process.pid)
    process.wait()


def ended_unreaped(process):
    """Whether `process` has ended; it is left unreaped, so that its id stays its own."""
    return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def group_has_members(group):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group:
            return True
    return False


def remove_tree(path):
    """Removes a test's folder; a process that was ending may still have written a file a moment
    ago, so it tries a few times."""
    for _ in range(20):
        shutil.rmtree(path, ignore_errors=True)
        if not os.path.exists(path):
            return
        time.sleep(0.1)
