#!/usr/bin/env python3
"""For each way the game's server can fail: the engine's error, the time from the game's
navigation to the error page, and from the server's return (right after the error page opened)
to the game loaded, which includes the ladder's first wait of 3 s.

Usage: bench/outage.py [runs]   (about a minute per run; needs the end-to-end build)
"""
import shutil
import sys
import tempfile
import time

from common import harness, median

MODES = ["refused", "reset", "reset-handshake", "close", "garbage", "close-after-request", "stall", "silent"]
NAVIGATION = r"^navigation https://localhost:%d/jogar/$" % harness.GAME_PORT
FAILED = r"^failed https://localhost:%d/jogar/ " % harness.GAME_PORT
ERROR = r"^committed duvarel://localhost/index\.html\?erro=1$"
GAME = r"^finished https://localhost:%d/jogar/$" % harness.GAME_PORT


def once(mode):
    home = tempfile.mkdtemp(prefix="duvarel-bench-")
    faulty = None if mode == "refused" else harness.FaultyServer(harness.GAME_PORT, mode).start()
    c = harness.Client(home).start()
    try:
        started, _ = c.wait_event(NAVIGATION, 30)
        error_ms, _ = c.wait_event(ERROR, 60)
        failed = [e for _, e in c.events() if e.startswith("failed ")]
        engine = failed[0].split(" ", 2)[2] if failed else "(none: the client's own bound)"
        if faulty:
            faulty.stop()
        server = harness.Server(harness.GAME_PORT, {"/jogar/": harness.page("<h1>Jogo</h1>")}).start()
        back = time.time() * 1000
        shown_ms, _ = c.wait_event(GAME, 40)
        server.stop()
        return engine, (error_ms - started) / 1000, (shown_ms - back) / 1000
    finally:
        c.kill()
        if faulty:
            faulty.stop()
        shutil.rmtree(home, ignore_errors=True)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    print(f"{'server':22} {'engine error':24} {'to error page':>14} {'back to game':>13}   (medians of {runs})")
    for mode in MODES:
        results = [once(mode) for _ in range(runs)]
        print(f"{mode:22} {results[0][0]:24} {median([r[1] for r in results]):13.2f}s "
              f"{median([r[2] for r in results]):12.2f}s")


if __name__ == "__main__":
    main()
