"""What the benchmark runners share: their own session bus, and keeping to chosen CPUs."""

import argparse
import os
import pathlib
import sys


def run_in_own_session(build_dir):
    """Runs this script again under the build's session-guard (tests/tools), unless it already
    runs there: a session bus of its own that ends with the run, with the accessibility bridge
    off, so that no bus daemon or accessibility launcher the programs start outlives the run.
    Without one, every program would autolaunch a session bus of its own that stays behind."""
    if os.environ.get("SARVO_BENCH_SESSION") == "1":
        return
    guard = pathlib.Path(build_dir) / "tests" / "tools" / "session-guard"
    if not os.access(guard, os.X_OK):
        sys.exit("no %s: build the preset first" % guard)
    env = dict(os.environ, SARVO_BENCH_SESSION="1", NO_AT_BRIDGE="1")
    sys.stdout.flush()
    os.execve(str(guard), [str(guard), sys.executable, *sys.argv], env)


def cpu_set(text):
    """The CPU numbers of a list such as "0", "0,2" or "0-3" (argparse type)."""
    cpus = set()
    for part in text.split(","):
        first, dash, last = part.partition("-")
        if not first.isdigit() or (dash and not last.isdigit()) or int(last or first) < int(first):
            raise argparse.ArgumentTypeError("not a CPU list: %r" % text)
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def add_cpus_option(parser):
    parser.add_argument(
        "--cpus", type=cpu_set, metavar="LIST",
        help="run everything (the programs, their web processes, Xvfb) on these CPUs only, "
             "e.g. 0: with one CPU the figures follow the work done per call, not how the "
             "system schedules wake-ups across CPUs")


def keep_to_cpus(cpus):
    """Keeps this process, and so every process it starts, to `cpus` (none: all of them). The
    setting outlives the exec into the session guard."""
    if cpus:
        try:
            os.sched_setaffinity(0, cpus)
        except OSError as error:
            sys.exit("cannot keep to CPUs %s: %s" % (sorted(cpus), error))
