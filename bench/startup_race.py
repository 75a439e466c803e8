#!/usr/bin/env python3
"""The client next to the bare engine (bench/bare_window.cpp: a WebKitGTK window that loads the
game address directly), interleaved, a fresh profile each run: exec -> game load event, exec ->
the game's first pixels on screen, exec -> the first thing on screen (the client: its start page),
and the memory of all processes with the game loaded (PSS). The game page is one colour, and
bench/pixel_watch.cpp watches the screen's centre pixel.

Usage: bench/startup_race.py [runs]   (needs the e2e build and `cmake --build --preset release --target bench`)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from comum import ROOT, harness, median, pss_kib

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
COLOUR = "12ab34"
GAME_PAGE = (200, {"Content-Type": "text/html; charset=utf-8"},
             "<!doctype html><html><head><meta charset=utf-8><title>Jogo</title></head>"
             f"<body style='margin:0;height:100vh;background:#{COLOUR}'></body></html>")
BARE = os.path.join(ROOT, "build", "bare_window")
WATCH = os.path.join(ROOT, "build", "pixel_watch")
URL = f"https://localhost:{harness.GAME_PORT}/jogar/"


def screen_centre():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    w, h = next(l for l in out.splitlines() if "dimensions:" in l).split()[1].split("x")
    return int(w) // 2, int(h) // 2


def one(kind, centre):
    home = tempfile.mkdtemp(prefix="duvarel-race-")
    log = os.path.join(home, "bare.log")
    watch = subprocess.Popen([WATCH, str(centre[0]), str(centre[1]), COLOUR, "30"], stdout=subprocess.PIPE, text=True)
    watch.stdout.readline()  # its first reading is taken
    env = {**os.environ, "XDG_CONFIG_HOME": f"{home}/config", "XDG_DATA_HOME": f"{home}/data",
           "XDG_CACHE_HOME": f"{home}/cache", "BARE_LOG": log}
    exec_ms = time.time() * 1000
    if kind == "bare":
        proc = subprocess.Popen([BARE, URL, f"{os.environ['DUVAREL_FIXTURE']}/trusted.pem"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        loaded = harness.wait_for(lambda: os.path.exists(log) and open(log).read().split(" ")[0], 30, "the load")
        loaded_ms = int(loaded)
    else:
        c = harness.Client(home)
        exec_ms = time.time() * 1000
        c.start()
        proc = c.proc
        loaded_ms, _ = c.wait_event(r"^finished " + URL + "$", 30)
        painted_ms, _ = c.wait_event(r"^paint$", 30)
    out, _ = watch.communicate(timeout=40)
    marks = dict(line.split()[:2] for line in out.splitlines())
    time.sleep(1.5)
    memory = pss_kib(proc.pid)
    proc.kill()
    proc.wait()
    time.sleep(0.5)
    shutil.rmtree(home, ignore_errors=True)
    first = int(marks.get("changed", marks["colour"])) - exec_ms
    return {"load": loaded_ms - exec_ms, "game visible": int(marks["colour"]) - exec_ms,
            "window visible": first,
            # the client: its start page painted (the probe's first paint); the bare window: the game
            "page visible": (painted_ms - exec_ms) if kind != "bare" else int(marks["colour"]) - exec_ms,
            "pss": memory / 1024}


def main():
    server = harness.Server(harness.GAME_PORT, {"/jogar/": GAME_PAGE}).start()
    centre = screen_centre()
    one("bare", centre), one("client", centre)  # warm the caches
    results = {"bare": [], "client": []}
    for _ in range(RUNS):
        for kind in ("bare", "client"):
            results[kind].append(one(kind, centre))
    server.stop()
    print(f"medians of {RUNS} interleaved runs")
    print(f"{'':20}{'bare window':>14}{'client':>12}{'ratio':>8}")
    for key, unit in (("load", "ms"), ("game visible", "ms"), ("window visible", "ms"), ("page visible", "ms"),
                      ("pss", "MiB")):
        b = median([r[key] for r in results["bare"]])
        c = median([r[key] for r in results["client"]])
        print(f"{key + ' (' + unit + ')':20}{b:14.0f}{c:12.0f}{c / b:8.2f}")


if __name__ == "__main__":
    main()
