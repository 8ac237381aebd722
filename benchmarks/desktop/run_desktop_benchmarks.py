#!/usr/bin/env python3
"""Brindlow Desktop itself beside the bare engine at the same web view size, under one Xvfb display.

    PYTHONPATH=tests/support/python run_desktop_benchmarks.py BUILD_DIR [--runs 5] [--cpus LIST]

The program runs as a user runs it: BRINDLOW_SARVO_START_URL points it at the test service on
localhost:3000, which serves pages/login.html as the service's /login. The reference is the
bare engine program (gtk_bare_bench: one window, one web view, one reply-capable message
handler, nothing else) on pages/bare.html, in a window of the main window's inner size,
1400 x 920. Both pages run the same script.

Start-up and memory: from process start to the page's "loaded" report reaching the service,
and the peak resident set of the program's own process at that moment (VmHWM; its web
processes are not counted).

Round trip: each page makes 10,000 sequential awaited calls of `get_app_version` with the
arguments {} (the program's through `brindlowDesktop.app.getVersion()`, its page bridge, the
access check and the dispatcher; the bare program's through its message handler, which answers
with the arguments). The figure is calls per second.

Every round runs both, the program first in one round and the bare engine first in the next
(A B, B A, ...); the medians, their ratio (program / bare), the median of the ratios pair by pair
and every pair ratio in run order are printed.
"""

import argparse
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from brindlow_testing.bench import add_cpus_option, keep_to_cpus, run_in_own_session
    from brindlow_testing.display import Xvfb
    from brindlow_testing.service import TestService
except ModuleNotFoundError as missing:
    sys.exit("%s: run with PYTHONPATH=tests/support/python (benchmarks/README.md)" % missing)

HERE = pathlib.Path(__file__).resolve().parent

BASE = "http://localhost:3000"
# The main window's web view size.
WEB_VIEW_SIZE = "1400x920"


def find_program(build_dir, name):
    for path in pathlib.Path(build_dir).rglob(name):
        if path.is_file() and os.access(path, os.X_OK):
            return str(path)
    sys.exit("no %s under %s" % (name, build_dir))


def peak_resident_kib(pid):
    """The process's VmHWM in KiB, or None once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def in_turn(programs, round_index):
    """The programs in the order of this round: A B, then B A, and so on, so that going first
    (or after the other program's end) weighs on both alike."""
    order = list(programs.items())
    return order if round_index % 2 == 0 else order[::-1]


def run_until_report(service, argv, env, kind, timeout=120):
    """(seconds from process start to the first report of `kind`, that report, VmHWM KiB at that
    moment). The program is ended once the report has come."""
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
        peak = peak_resident_kib(child.pid)
    finally:
        os.kill(child.pid, signal.SIGTERM)  # not terminate(): it would reap an ended child
        # Wait for the end without reaping, so that the group's id is still the child's when
        # the rest of its group is killed; then reap it for its resource usage.
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, _, usage = os.wait4(child.pid, 0)
    return elapsed, report["data"], peak if peak is not None else usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    add_cpus_option(parser)
    args = parser.parse_args()
    keep_to_cpus(args.cpus)
    run_in_own_session(args.build_dir)
    programs = {
        "program": [find_program(args.build_dir, "brindlow-desktop")],
        "bare": [find_program(args.build_dir, "gtk_bare_bench"), BASE + "/bare.html",
                 WEB_VIEW_SIZE],
    }

    xvfb = Xvfb()
    home = tempfile.mkdtemp(prefix="brindlow-bench-")
    env = dict(os.environ, DISPLAY=xvfb.display, GDK_BACKEND="x11", HOME=home,
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               BRINDLOW_SARVO_START_URL=BASE + "/login")
    env.pop("WAYLAND_DISPLAY", None)
    service = TestService(HERE / "pages").start()
    startup = {name: [] for name in programs}
    memory = {name: [] for name in programs}
    ipc = {name: [] for name in programs}
    try:
        for argv in programs.values():  # warm-up: caches, fonts
            run_until_report(service, argv, env, "loaded")
        for round_index in range(args.runs):
            for name, argv in in_turn(programs, round_index):
                wall, _, peak = run_until_report(service, argv, env, "loaded")
                startup[name].append(wall)
                memory[name].append(peak / 1024)

        # From here on both pages go on to their round trips after the "loaded" report.
        service.set_flag("ipc")
        for round_index in range(args.runs):
            for name, argv in in_turn(programs, round_index):
                _, figure, _ = run_until_report(service, argv, env, "ipc")
                ipc[name].append(figure["calls"] / (figure["ms"] / 1000.0))
    finally:
        service.stop()
        xvfb.stop()
        subprocess.run(["rm", "-rf", home], check=False)

    def row(label, values, unit, fmt):
        program, bare = values["program"], values["bare"]
        program_median, bare_median = statistics.median(program), statistics.median(bare)
        # Each run against the run next to it, so drift of the machine's speed cancels out.
        pairs = [a / b for a, b in zip(program, bare)]
        print("%-34s program %s  bare %s  ratio of medians %.3f  median of pair ratios %.3f"
              "  (pairs %.3f-%.3f)" % (
                  label, fmt % program_median + unit, fmt % bare_median + unit,
                  program_median / bare_median, statistics.median(pairs), min(pairs), max(pairs)))
        # Every pair in run order, to show how steady the machine was.
        print("%34s %s" % ("", " ".join("%.3f" % pair for pair in pairs)))

    print("runs: %d each, program / bare engine at %s, 10000 calls per round-trip run, CPUs %s" % (
        args.runs, WEB_VIEW_SIZE, ",".join(map(str, sorted(os.sched_getaffinity(0))))))
    row("round trips per second", ipc, "/s", "%8.0f")
    row("start-up to first page loaded", startup, " s", "%6.3f")
    row("own VmHWM at load", memory, " MiB", "%6.1f")


if __name__ == "__main__":
    main()
