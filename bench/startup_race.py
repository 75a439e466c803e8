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

from common import ROOT, harness, median, process_tree, pss_kib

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


def started_after_exec(pid):
    """Start of each engine process in ms after the given process's own start (10 ms ticks)."""
    tick = os.sysconf("SC_CLK_TCK")

    def start(p):
        with open(f"/proc/{p}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])

    out = {}
    for p in process_tree(pid)[1:]:
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            out.setdefault(name, (start(p) - start(pid)) * 1000 // tick)
        except OSError:
            pass
    return out


def log_events(path):
    """(ms, event, rest) lines of a probe or bare-window log."""
    out = []
    with open(path) as f:
        for line in f.read().splitlines():
            ms, event, rest = (line.split(" ", 2) + [""])[:3]
            out.append((int(ms), event, rest))
    return out


def first(events, event, prefix=""):
    return next((ms for ms, e, rest in events if e == event and rest.startswith(prefix)), None)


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
        harness.wait_for(lambda: os.path.exists(log) and first(log_events(log), "finished"), 30, "the load")
        events = log_events(log)
        loaded_ms = first(events, "finished")
        phases = {"game requested": first(events, "requested"),
                  "game navigation starts": first(events, "navigation"),
                  "game committed": first(events, "committed")}
    else:
        c = harness.Client(home)
        exec_ms = time.time() * 1000
        c.start()
        proc = c.proc
        loaded_ms, _ = c.wait_event(r"^finished " + URL + "$", 30)
        painted_ms, _ = c.wait_event(r"^paint$", 30)
        events = log_events(c.log_path)
        phases = {"setup hook done": first(events, "ready"),
                  "start page committed": first(events, "committed", harness.START_PAGE),
                  "start page loaded": first(events, "finished", harness.START_PAGE),
                  "start page painted": painted_ms,
                  "game navigation starts": first(events, "navigation", URL),
                  "game committed": first(events, "committed", URL)}
    engine = started_after_exec(proc.pid)
    out, _ = watch.communicate(timeout=40)
    marks = dict(line.split()[:2] for line in out.splitlines())
    time.sleep(1.5)
    memory = pss_kib(proc.pid)
    proc.kill()
    proc.wait()
    time.sleep(0.5)
    shutil.rmtree(home, ignore_errors=True)
    first_change = int(marks.get("changed", marks["colour"])) - exec_ms
    result = {name: ms - exec_ms for name, ms in phases.items() if ms is not None}
    result.update({f"{name} started": ms for name, ms in engine.items() if name.startswith("WebKit")})
    return result | {"load": loaded_ms - exec_ms, "game visible": int(marks["colour"]) - exec_ms,
            "window visible": first_change,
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
    print(f"medians of {RUNS} interleaved runs; phases in ms after exec")
    phases = []
    for r in results["bare"] + results["client"]:
        phases += [k for k in r if k not in phases]
    for key in phases:
        if key in ("load", "game visible", "window visible", "page visible", "pss"):
            continue
        cells = []
        for kind in ("bare", "client"):
            values = [r[key] for r in results[kind] if key in r]
            cells.append(f"{median(values):.0f}" if values else "-")
        print(f"  {key:32}{cells[0]:>10}{cells[1]:>10}")
    print(f"{'':20}{'bare window':>14}{'client':>12}{'ratio':>8}")
    for key, unit in (("load", "ms"), ("game visible", "ms"), ("window visible", "ms"), ("page visible", "ms"),
                      ("pss", "MiB")):
        b = median([r[key] for r in results["bare"]])
        c = median([r[key] for r in results["client"]])
        print(f"{key + ' (' + unit + ')':20}{b:14.0f}{c:12.0f}{c / b:8.2f}")


if __name__ == "__main__":
    main()
