#!/usr/bin/env python3
"""Runs the shell and the bare engine program side by side under one Xvfb display.

    PYTHONPATH=tests/support/python run_gtk_benchmarks.py BUILD_DIR [--runs 5] [--calls 10000]
        [--cpus LIST]

IPC: each program opens pages/bench.html, whose script makes --calls sequential awaited round
trips of a trivial command and reports the time it took; the figure is calls per second.
Start-up: each program opens the same page in start-up mode and ends when the page has
loaded; the figures are the wall time from process start to exit and the peak resident set
of the program's own process (its web processes are not counted). The two programs run in
turn, A B A B ..., and the medians, their ratio (shell / bare) and the median of the ratios
pair by pair are printed.
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from brindlow_testing.bench import add_cpus_option, keep_to_cpus, run_in_own_session
    from brindlow_testing.display import Xvfb
except ModuleNotFoundError as missing:
    sys.exit("%s: run with PYTHONPATH=tests/support/python (benchmarks/README.md)" % missing)

HERE = pathlib.Path(__file__).resolve().parent
PAGE = (HERE / "pages" / "bench.html").as_uri()


def run_once(program, url, env):
    """(wall seconds, peak RSS in KiB, standard output) of one run."""
    start = time.monotonic()
    child = subprocess.Popen([program, url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             env=env)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.stdout.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s exited with %d" % (program, child.returncode))
    return wall, usage.ru_maxrss, out.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=10000)
    add_cpus_option(parser)
    args = parser.parse_args()
    keep_to_cpus(args.cpus)
    run_in_own_session(args.build_dir)
    bench_dir = pathlib.Path(args.build_dir) / "benchmarks" / "gtk"
    programs = {"shell": str(bench_dir / "gtk_shell_bench"),
                "bare": str(bench_dir / "gtk_bare_bench")}

    xvfb = Xvfb()
    home = tempfile.mkdtemp(prefix="sarvo-gtk-bench-")
    env = dict(os.environ, DISPLAY=xvfb.display, GDK_BACKEND="x11", HOME=home,
               XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("WAYLAND_DISPLAY", None)
    try:
        ipc = {name: [] for name in programs}
        startup = {name: [] for name in programs}
        memory = {name: [] for name in programs}
        ipc_url = PAGE + "?mode=ipc&n=%d" % args.calls
        startup_url = PAGE + "?mode=startup"
        for name, program in programs.items():  # warm-up: caches, fonts
            run_once(program, startup_url, env)
        for _ in range(args.runs):
            for name, program in programs.items():
                _, _, out = run_once(program, ipc_url, env)
                figure = json.loads(out.strip().splitlines()[-1])
                ipc[name].append(figure["calls"] / (figure["ms"] / 1000.0))
                wall, rss, _ = run_once(program, startup_url, env)
                startup[name].append(wall)
                memory[name].append(rss)
    finally:
        xvfb.stop()
        subprocess.run(["rm", "-rf", home], check=False)

    def row(label, values, unit, fmt):
        shell = statistics.median(values["shell"])
        bare = statistics.median(values["bare"])
        # Each shell run against the bare run next to it, so drift of the machine's speed
        # between pairs cancels out.
        pairs = statistics.median(a / b for a, b in zip(values["shell"], values["bare"]))
        print("%-34s shell %s  bare %s  ratio of medians %.3f  median of pair ratios %.3f" % (
            label, fmt % shell + unit, fmt % bare + unit, shell / bare, pairs))

    print("runs: %d each, %d calls per IPC run, CPUs %s" % (
        args.runs, args.calls, ",".join(map(str, sorted(os.sched_getaffinity(0))))))
    row("IPC calls per second (median)", ipc, "/s", "%8.0f")
    row("start-up to page loaded (median)", startup, " s", "%6.3f")
    row("peak RSS of the process (median)", {k: [v / 1024 for v in vs] for k, vs in memory.items()},
        " MiB", "%6.1f")


if __name__ == "__main__":
    main()
