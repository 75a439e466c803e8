#!/usr/bin/env python3
"""Reading the largest manifests the client accepts (1 MiB): time and peak memory of the release
tool's check, which runs the client's own reading, for a plain manifest with long notes and for
a hostile one (long keys nested deep, then tens of thousands of repeated keys).

Usage: bench/manifest.py [runs]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from common import median

LIMIT = 1024 * 1024


def plain():
    head = '{"version": "2.0.0", "url": "https://d/p.zip", "signature": "s", "notes": "'
    return head + "x" * (LIMIT - len(head) - 2) + '"}'


def hostile():
    text = '{"version": "2.0.0", "url": "https://d/p.zip", "signature": "s", "x": '
    depth = 100
    for i in range(depth):
        text += '{"' + chr(97 + i % 26) * 4000 + '": '
    text += "{"
    n = 0
    while len(text) + 12 + depth + 2 < LIMIT:
        text += ("," if n else "") + '"k": %d' % (n % 10)
        n += 1
    return text + "}" + "}" * depth + "}"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    tool = os.environ["DUVAREL_RELEASE"]
    work = tempfile.mkdtemp(prefix="duvarel-bench-")
    try:
        for name, text in (("plain, long notes", plain()), ("hostile, nested keys", hostile())):
            path = os.path.join(work, "latest.json")
            with open(path, "w") as f:
                f.write(text)
            times, peaks = [], []
            for _ in range(runs):
                t = time.perf_counter()
                r = subprocess.run(["/usr/bin/time", "-f", "peak %M", tool, "check", path],
                                   capture_output=True, text=True)
                times.append((time.perf_counter() - t) * 1000)
                peaks.append(int(r.stderr.strip().splitlines()[-1].split()[-1]))
            print(f"{name:22} {len(text):8d} bytes   {median(times):7.1f} ms   peak {median(peaks) / 1024:6.1f} MiB"
                  f"   ({r.stdout.strip().splitlines()[0][:60]})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
