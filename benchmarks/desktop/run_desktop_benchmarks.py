#!/usr/bin/env python3
"""Brindlow Desktop itself beside the shell and the bare engine, under one Xvfb display.

    run_desktop_benchmarks.py BUILD_DIR [--runs 5]

The program runs as a user runs it: BRINDLOW_SARVO_START_URL points it at the test service on
localhost:3000, which serves pages/login.html as the service's /login.

Round trip: the program's page makes 10,000 sequential awaited calls of
`brindlowDesktop.app.getVersion()` (the command `get_app_version`, through the page bridge, the
access check and the dispatcher); the shell's benchmark program (gtk_shell_bench) makes as many
calls of its trivial "ping" on its own page. The figure is calls per second.

Start-up and memory: from process start to the page's "loaded" report reaching the service,
for the program (its first page, /login) and for the bare engine program (gtk_bare_bench on
pages/bare.html, the same report, in a window of the main window's inner size, 1400 x 920); and the peak resident set of each program's own process
(web processes not counted). The programs run in turn, A B A B ..., and the medians, their
ratio and the median of the ratios pair by pair are printed.
"""

import argparse
import json
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(HERE.parent / "gtk"))
sys.path.insert(0, str(ROOT / "tests" / "e2e" / "service"))

from run_gtk_benchmarks import PAGE as SHELL_PAGE, run_once, start_xvfb  # noqa: E402
from test_service import TestService  # noqa: E402

BASE = "http://localhost:3000"


def find_program(build_dir, name):
    for path in pathlib.Path(build_dir).rglob(name):
        if path.is_file() and os.access(path, os.X_OK):
            return str(path)
    sys.exit("no %s under %s" % (name, build_dir))


def run_until_report(service, argv, env, kind, timeout=120):
    """(seconds from process start to the first report of `kind`, that report, peak RSS KiB).
    A program that does not end by itself is ended once the report has come."""
    seen = len(service.reports())
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                             start_new_session=True)
    try:
        report = service.wait_for(
            lambda r: r["index"] >= seen and isinstance(r["data"], dict)
            and r["data"].get("kind") == kind, timeout)
        # wait_for wakes as the report arrives.
        elapsed = time.monotonic() - start
    finally:
        if child.poll() is None:
            child.terminate()
        _, _, usage = os.wait4(child.pid, 0)
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return elapsed, report["data"], usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    program = find_program(args.build_dir, "brindlow-desktop")
    shell = find_program(args.build_dir, "gtk_shell_bench")
    bare = find_program(args.build_dir, "gtk_bare_bench")

    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="brindlow-bench-")
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", HOME=home,
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               BRINDLOW_SARVO_START_URL=BASE + "/login")
    env.pop("WAYLAND_DISPLAY", None)
    service = TestService(HERE / "pages").start()
    startup = {"program": [], "bare": []}
    memory = {"program": [], "bare": []}
    ipc = {"program": [], "shell": []}
    try:
        # The bare window gets the main window's inner size.
        bare_argv = [bare, BASE + "/bare.html", "1400x920"]
        for argv in ([program], bare_argv):  # warm-up: caches, fonts
            run_until_report(service, argv, env, "loaded")
        for _ in range(args.runs):
            for name, argv in (("program", [program]), ("bare", bare_argv)):
                wall, _, rss = run_until_report(service, argv, env, "loaded")
                startup[name].append(wall)
                memory[name].append(rss / 1024)

        service.set_flag("ipc")
        for _ in range(args.runs):
            _, figure, _ = run_until_report(service, [program], env, "ipc")
            ipc["program"].append(figure["calls"] / (figure["ms"] / 1000.0))
            _, _, out = run_once(shell, SHELL_PAGE + "?mode=ipc&n=10000", env)
            figure = json.loads(out.strip().splitlines()[-1])
            ipc["shell"].append(figure["calls"] / (figure["ms"] / 1000.0))
    finally:
        service.stop()
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", home], check=False)

    def row(label, values, unit, fmt):
        (a_name, a), (b_name, b) = values.items()
        a_median, b_median = statistics.median(a), statistics.median(b)
        # Each run against the run next to it, so drift of the machine's speed cancels out.
        pairs = statistics.median(x / y for x, y in zip(a, b))
        print("%-36s %s %s  %s %s  ratio of medians %.3f  median of pair ratios %.3f" % (
            label, a_name, fmt % a_median + unit, b_name, fmt % b_median + unit,
            a_median / b_median, pairs))

    print("runs: %d each, 10000 calls per round-trip run" % args.runs)
    row("round trips per second (median)", ipc, "/s", "%8.0f")
    row("start-up to first page loaded", startup, " s", "%6.3f")
    row("peak RSS of the process (median)", memory, " MiB", "%6.1f")


if __name__ == "__main__":
    main()
