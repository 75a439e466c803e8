#!/usr/bin/env python3
"""Start-up: time from start to the start page's first paint, and the memory of all the client's
processes once the game page has loaded (medians). Variants: with a window-state file, and with
the update check running against an update server that answers after 5 s.

Usage: bench/startup.py [runs]   (needs the end-to-end build: see README)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from common import harness, median, pss_kib

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 7


def one_run(state_file=False, updating=False):
    home = tempfile.mkdtemp(prefix="duvarel-bench-")
    try:
        if state_file:
            folder = os.path.join(home, "config", "com.duvarel.desktop")
            os.makedirs(folder)
            with open(os.path.join(folder, ".window-state.json"), "w") as f:
                json.dump({"main": {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 100,
                                    "prev_y": 80, "maximized": False, "visible": True, "decorated": True,
                                    "fullscreen": False}}, f, indent=2)
        env = {"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None} if updating else {}
        c = harness.Client(home, env=env)
        t0 = time.time()
        c.start()
        paint_ms, _ = c.wait_event(r"^paint$", 30)
        c.wait_event(r"^finished https://localhost:%d/jogar/$" % harness.GAME_PORT, 30)
        time.sleep(1.5)
        memory = pss_kib(c.proc.pid)
        c.kill()
        return paint_ms - t0 * 1000, memory
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    game = harness.Server(harness.GAME_PORT, {"/jogar/": harness.page("<h1>Jogo</h1>")}).start()
    slow = harness.Server(harness.UPDATE_PORT, {"/desktop/latest.json": (204, {}, b"")}, delay=5.0).start()
    one_run()  # warm the caches
    for name, kw in (("plain", {}), ("with a window-state file", {"state_file": True}),
                     ("update check against a 5 s server", {"updating": True})):
        runs = [one_run(**kw) for _ in range(RUNS)]
        print(f"{name:36s} first paint {median([r[0] for r in runs]):7.1f} ms   "
              f"memory {median([r[1] for r in runs]) / 1024:7.1f} MiB (PSS, all processes)   runs {RUNS}")
    game.stop()
    slow.stop()


if __name__ == "__main__":
    main()
