#!/usr/bin/env python3
"""The CPU the client spends on a game that draws every frame, while its window is seen, entirely
covered by another window, and minimized: CPU seconds of all the client's processes and the frames
the page drew, over the same time in each state (60 s unless given).

Usage: shell/tests/e2e/isolated python3 bench/covered.py [seconds] [client]   (a display of its own, with its
window manager; needs the end-to-end build: see README)
"""
import os
import subprocess
import sys
import tempfile
import time
import shutil

from common import cpu_seconds, harness, process_tree

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
CLIENT = sys.argv[2] if len(sys.argv) > 2 else None

# a game's loop: a canvas redrawn every frame
GAME = harness.page("""<canvas id=c width=960 height=600></canvas><script>
  window.drawn = 0; var g = document.getElementById('c').getContext('2d');
  (function frame(t) { window.drawn += 1; g.fillStyle = 'hsl(' + (t / 10 % 360) + ',70%,50%)';
    g.fillRect(0, 0, 960, 600); g.fillStyle = '#fff'; g.fillText(String(t), 10 + (t / 5 % 900), 300);
    requestAnimationFrame(frame); })(0);
</script>""")

# a plain window over the whole screen, from Debian's Python and GTK
COVER = """import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk
w = Gtk.Window(); w.set_title('cover'); w.set_decorated(False); w.move(0, 0); w.resize(1600, 1000)
w.set_keep_above(True); w.show_all(); Gtk.main()"""


def measure(c, name):
    drawn, cpu = c.js("window.drawn"), cpu_seconds(process_tree(c.proc.pid))
    time.sleep(SECONDS)
    drawn, cpu = c.js("window.drawn") - drawn, cpu_seconds(process_tree(c.proc.pid)) - cpu
    state = c.js("document.visibilityState")
    print(f"{name:10s} CPU {cpu:6.2f} s over {SECONDS:.0f} s   frames {drawn / SECONDS:5.1f}/s   page {state}",
          flush=True)


def main():
    home = tempfile.mkdtemp(prefix="duvarel-bench-")
    game = harness.Server(harness.GAME_PORT, {"/jogar/": GAME}).start()
    try:
        c = harness.Client(home, binary=CLIENT)
        c.start()
        c.wait_event(r"^finished https://localhost:%d/jogar/$" % harness.GAME_PORT, 30)
        c.wait_uri(harness.GAME + "/jogar/")
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        time.sleep(2)
        measure(c, "visible")
        cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER])
        harness.wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^cover$"],
                                                capture_output=True).returncode == 0, 10, "the covering window")
        time.sleep(2)
        measure(c, "covered")
        cover.terminate()
        cover.wait()
        subprocess.run(["xdotool", "windowminimize", "--sync", c.window_id()], capture_output=True)
        time.sleep(2)
        measure(c, "minimized")
        c.kill()
    finally:
        game.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
