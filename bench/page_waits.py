#!/usr/bin/env python3
"""What the game page's waits cost the player: an alert left open for a while (the game must stay:
the time to the game being taken down, "never" within the wait), and a page that really stops
(its script spins; the time from the stop to the game back, through the error page). Also the
site data a page can write on a small profile volume (a tmpfs of its own; needs root).

Usage: shell/tests/e2e/isolated python3 bench/page_waits.py [client] [runs]   (default: the e2e build)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from common import harness, median

CLIENT = sys.argv[1] if len(sys.argv) > 1 else os.environ["DUVAREL_CLIENT"]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
GAME = harness.GAME + "/jogar/"
DIALOG_WAIT = 40
FILL = """(async function () {
  var db = await new Promise(function (ok, no) { var r = indexedDB.open('junk', 1);
    r.onupgradeneeded = function () { r.result.createObjectStore('s'); };
    r.onsuccess = function () { ok(r.result); }; r.onerror = function () { no(r.error); }; });
  var out = {written: 0, error: null};
  while (!out.error && out.written < 2000) {
    await new Promise(function (ok) { var t = db.transaction('s', 'readwrite');
      var a = new Uint8Array(1 << 20);
      for (var i = 0; i < a.length; i += 65536) crypto.getRandomValues(a.subarray(i, i + 65536));
      t.objectStore('s').put(a, out.written);
      t.oncomplete = function () { out.written += 1; ok(); };
      t.onabort = function () { out.error = (t.error && t.error.name) || 'AbortError'; ok(); }; });
  }
  window.filled = out;
})(); 0"""


def key(c, name):
    subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
    subprocess.run(["xdotool", "key", name], capture_output=True)


def started(home, env=None):
    c = harness.Client(home, binary=CLIENT, env=env)
    c.start()
    c.wait_event(r"^finished " + GAME + "$", 30)
    harness.wait_for(lambda: c.uri() == GAME, 15, "the game in the window")
    return c


def error_page_after(c, seen, timeout):
    """Seconds from now to the error page, or None when it does not come within `timeout`."""
    begin = time.monotonic()
    try:
        c.wait_event(r"^committed " + harness.ERROR_PAGE.replace("?", r"\?") + "$", timeout, after=seen)
    except AssertionError:
        return None
    return time.monotonic() - begin


def dialog_left_open(c):
    seen = len(c.events())
    c.js("setTimeout(function () { alert('Oi'); }, 0); 0")
    down = error_page_after(c, seen, DIALOG_WAIT)
    if down is None:
        key(c, "Return")
    else:  # the game comes back on its own
        c.wait_loaded(GAME, 90, after=seen)
    return down


def stopped_page(c):
    seen = len(c.events())
    c.js("setTimeout(function () { while (true) {} }, 0); 0")
    begin = time.monotonic()
    c.wait_loaded(GAME, 90, after=seen)
    return time.monotonic() - begin


def site_data(home):
    volume = os.path.join(home, "profile")
    os.makedirs(volume)
    size = 64 << 20
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", volume]).returncode:
        return "no tmpfs here (needs root)"
    try:
        c = started(home, {"XDG_DATA_HOME": os.path.join(volume, "data"),
                           "XDG_CACHE_HOME": os.path.join(volume, "cache")})
        try:
            c.js(FILL)
            filled = harness.wait_for(lambda: c.js("window.filled"), 120, "the writes to end")
            st = os.statvfs(volume)
            used = (st.f_blocks - st.f_bfree) * st.f_frsize
            return (f"{filled['written']} MiB written, then {filled['error']}; the volume holds "
                    f"{used / (1 << 20):.1f} of {size >> 20} MiB")
        finally:
            c.kill()
    finally:
        subprocess.run(["umount", "-l", volume])


def main():
    game = harness.Server(harness.GAME_PORT, {"/jogar/": harness.page("<h1 id=jogo>Jogo</h1>")}).start()
    home = tempfile.mkdtemp(prefix="duvarel-bench-")
    try:
        c = started(home)
        try:
            # the stops first: each recovery moves the error page's retry ladder on a step
            backs = [stopped_page(c) for _ in range(RUNS)]
            print(f"a page that stops, to the game back: median {median(backs):.1f} s "
                  f"(runs: {', '.join(f'{b:.1f}' for b in backs)})", flush=True)
            downs = [dialog_left_open(c) for _ in range(RUNS)]
            shown = ["never" if d is None else f"{d:.1f} s" for d in downs]
            print(f"alert left open {DIALOG_WAIT} s, to the game taken down: {', '.join(shown)}", flush=True)
        finally:
            c.kill()
        print(f"site data on a 64 MiB profile volume: {site_data(tempfile.mkdtemp(dir=home))}", flush=True)
    finally:
        game.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
