#!/usr/bin/env python3
"""What a game page sent cross-origin isolated finds in a client: the page's own report (threads,
media, WebGL in a worker, storage, wake lock, what is absent), one line per feature, for the
client given (the end-to-end build's by default), so two builds can be set side by side.

Usage: shell/tests/e2e/isolated python3 bench/web_platform.py [client]
"""
import sys

from common import harness

sys.path.insert(0, harness.__file__.rsplit("/", 1)[0])
from test_web_platform import ISOLATED, REPORT  # noqa: E402


def main():
    page = harness.page("<h1>Jogo</h1>")
    game = harness.Server(harness.GAME_PORT, {"/jogar/": (page[0], {**page[1], **ISOLATED}, page[2])}).start()
    home = harness.tempfile.mkdtemp(prefix="duvarel-bench-")
    try:
        c = harness.Client(home, binary=sys.argv[1] if len(sys.argv) > 1 else None)
        c.start()
        c.wait_event(r"^finished https://localhost:%d/jogar/$" % harness.GAME_PORT, 30)
        c.js(REPORT)
        report = harness.wait_for(lambda: c.js("window.report"), 60, "the page's report")
        for key in sorted(report):
            print(f"{key:24s} {report[key]}")
        c.kill()
    finally:
        game.stop()
        harness.shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
