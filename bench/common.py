"""Shared by the benchmarks: the test build, its fixture and the end-to-end harness."""
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "shell", "tests", "e2e"))
os.environ.setdefault("DUVAREL_CLIENT", os.path.join(ROOT, "build-e2e", "duvarel"))
os.environ.setdefault("DUVAREL_RELEASE", os.path.join(ROOT, "build-e2e", "duvarel-release"))
os.environ.setdefault("DUVAREL_FIXTURE", os.path.join(ROOT, "build-fixture"))

import harness  # noqa: E402


def median(values):
    return statistics.median(values)


process_tree = harness.process_tree


def pss_kib(pid):
    """Proportional set size of a process tree, in KiB."""
    total = 0
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_seconds(pids):
    """The processor time (user and system) the given processes have used, in seconds."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def end_tree(proc):
    """Kills a started program and every process below it, children first, and reaps it."""
    for p in reversed(process_tree(proc.pid)):
        try:
            os.kill(p, 9)
        except OSError:
            pass
    proc.wait()
