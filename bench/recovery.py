#!/usr/bin/env python3
"""How long the client needs to show the game again after its server comes back, for each step
of the retry ladder: the server returns right after the error page opens, so the expected time is
the ladder's wait plus one load.

Usage: bench/recovery.py   (about two minutes; needs the end-to-end build)
"""
import shutil
import tempfile
import time

from common import harness

GAME = r"^finished https://localhost:%d/jogar/$" % harness.GAME_PORT


def main():
    home = tempfile.mkdtemp(prefix="duvarel-bench-")
    c = harness.Client(home).start()
    try:
        for step in range(6):
            seen = len(c.events())
            if step:
                c.js("location.href = 'https://localhost:%d/jogar/'; 0" % harness.GAME_PORT)
            c.wait_loaded(harness.ERROR_PAGE, 60, after=seen)
            wait = int(c.js("document.getElementById('count').textContent"))
            seen = len(c.events())
            server = harness.Server(harness.GAME_PORT, {"/jogar/": harness.page("<h1>Jogo</h1>")}).start()
            back = time.time() * 1000
            shown_ms, _ = c.wait_event(GAME, wait + 30, after=seen)
            print(f"step {step + 1}: wait {wait:2d} s   game shown {(shown_ms - back) / 1000:6.2f} s after "
                  f"the server came back   (beyond the wait: {(shown_ms - back) / 1000 - wait:+.2f} s)")
            server.stop()
    finally:
        c.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
