#!/usr/bin/env python3
"""The update check against a local HTTPS server next to curl fetching the same manifest (median
of repeated runs, each a fresh process).

Usage: bench/update_check.py [runs]
"""
import json
import os
import subprocess
import sys
import time

from common import harness, median

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 30
MANIFEST = json.dumps({"version": "1.2.0", "platforms": {"linux-x86_64": {
    "url": "https://localhost:48445/p.zip", "signature": "c2ln"}}})


def timed(args):
    t = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True)
    return (time.perf_counter() - t) * 1000


def main():
    server = harness.Server(48445, {"/latest.json": (200, {"Content-Type": "application/json"}, MANIFEST)}).start()
    url = "https://localhost:48445/latest.json"
    ca = os.path.join(os.environ["DUVAREL_FIXTURE"], "ca.pem")
    check = [os.environ["DUVAREL_RELEASE"], "check", url, "--cacert", ca]
    curl = ["curl", "-sS", "--cacert", ca, "-H", "Accept: application/json", "-o", "/dev/null", url]
    timed(check), timed(curl)
    a = median([timed(check) for _ in range(RUNS)])
    b = median([timed(curl) for _ in range(RUNS)])
    print(f"check (whole tool process) {a:6.1f} ms   curl {b:6.1f} ms   ratio {a / b:.2f}   runs {RUNS}")
    server.stop()


if __name__ == "__main__":
    main()
