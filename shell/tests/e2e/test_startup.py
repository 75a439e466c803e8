"""The client starts, shows its start page and moves on to the game."""
import os
import subprocess
import time
import unittest

from harness import (ClientTest, ERROR_PAGE, GAME, START_PAGE, UPDATE_PORT, page, wait_for)

GAME_PAGE = page("<h1 id=game>Jogo</h1>")


class StartPage(ClientTest):
    def test_window_and_normal_mode(self):
        self.server(routes={"/jogar/": GAME_PAGE})
        c = self.client().start()
        c.wait_event(r"^ready$")
        wid = c.window_id()
        geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True,
                                  text=True).stdout
        self.assertIn("Geometry: 1280x800", geometry)
        # the window cannot be made smaller than its minimum size
        subprocess.run(["xdotool", "windowsize", wid, "300", "200"], capture_output=True)
        time.sleep(0.5)
        small = subprocess.run(["xdotool", "getwindowgeometry", wid], capture_output=True, text=True).stdout
        self.assertIn("Geometry: 800x600", small)
        # normal mode: the counter is cleared and the page leaves for the configured game address
        c.wait_event(r"^committed " + START_PAGE + "$")
        c.wait_event(r"^committed " + GAME + "/jogar/$")
        self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
        self.assertEqual(c.close(), 0)

    def test_normal_mode_shows_the_logo_while_the_game_loads(self):
        self.server(routes={"/jogar/": GAME_PAGE}, delay=8)  # a slow game server
        c = self.client().start()
        c.wait_event(r"^navigation " + GAME + "/jogar/$")
        c.wait_event(r"^paint$")
        shot = os.path.join(self.home, "normal.png")

        def gold():  # the share of the window in the logo's gold
            subprocess.run(["import", "-window", c.window_id(), shot], check=True)
            return float(subprocess.run(
                ["convert", shot, "-fuzz", "12%", "-fill", "white", "-opaque", "#e2ac26", "-fill", "black",
                 "+opaque", "white", "-format", "%[fx:mean]", "info:"],
                capture_output=True, text=True, check=True).stdout)
        wait_for(lambda: gold() > 0.005, 6, "the logo's gold letters on the screen")
        self.assertEqual(c.uri(), START_PAGE)  # the start page stays in front while the game loads
        c.wait_event(r"^finished " + GAME + "/jogar/$", 15)
        c.wait_uri(GAME + "/jogar/")
        # the start page's own process has ended: one page process left, as for a plain web view
        def page_processes():
            return subprocess.run(["pgrep", "-P", str(c.proc.pid), "-f", "WebKitWebProcess"],
                                  capture_output=True, text=True).stdout.split()
        wait_for(lambda: len(page_processes()) == 1, 10, "one page process left")

    def test_error_mode_ladder_retry_and_reset(self):
        # no game server: every attempt fails; page timers are stopped so the test drives them
        c = self.client(clock=0).start()
        c.wait_loaded(ERROR_PAGE)
        self.assertEqual(c.js("document.getElementById('ver').textContent"),
                         "Duvarel para PC 1.0.0")
        self.assertEqual(c.js("getComputedStyle(document.getElementById('offline')).display"),
                         "block")
        self.assertEqual(c.js("document.querySelector('#offline h1').textContent"),
                         "Sem conexão com o servidor")
        # the configured background colour at the window's edge
        shot = os.path.join(self.home, "error.png")
        subprocess.run(["import", "-window", c.window_id(), shot], check=True)
        self.assertEqual(subprocess.run(["convert", shot, "-format", "%[pixel:p{2,2}]", "info:"],
                                        capture_output=True, text=True).stdout, "srgb(16,8,8)")
        waits = []
        for visit in range(6):
            before = len(c.events())
            waits.append(c.js("document.getElementById('count').textContent"))
            # "Tentar agora" leaves at once; the failed attempt brings the next visit
            c.js("document.getElementById('retry').click()")
            c.wait_loaded(ERROR_PAGE, after=before)
        self.assertEqual(waits, ["3", "5", "10", "20", "30", "30"])
        self.assertEqual(c.js("sessionStorage.getItem('dv-tentativas')"), "7")

        # the network coming back leaves at once too
        before = c.count_events(r"^navigation " + GAME)
        c.js("window.dispatchEvent(new Event('online'))")
        wait_for(lambda: c.count_events(r"^navigation " + GAME) > before, 10, "an attempt")

        # a normal-mode visit resets the ladder
        c.wait_uri(ERROR_PAGE)
        c.js("location.href = 'duvarel://localhost/index.html'")
        c.wait_uri(ERROR_PAGE)
        wait_for(lambda: c.js("document.getElementById('count').textContent") == "3", 10,
                 "the ladder to restart at 3")

    def test_countdown_runs_and_never_goes_negative(self):
        c = self.client(clock=4).start()  # a second lasts 250 ms
        c.wait_loaded(ERROR_PAGE)
        # the shown counts are kept in session storage, which outlives the visit
        c.js("new MutationObserver(function () { sessionStorage.setItem('seen',"
             " (sessionStorage.getItem('seen') || '') + document.getElementById('count').textContent"
             " + ','); }).observe(document.getElementById('count'), {childList: true,"
             " subtree: true, characterData: true}); 0")
        first = len(c.events())
        c.wait_event(r"^navigation " + GAME + "/jogar/$", after=first)
        c.wait_loaded(ERROR_PAGE, after=first)
        self.assertRegex(c.js("sessionStorage.getItem('seen')"), r"^(2,)?1,0,$")

    def test_policy_blocks_requests_from_the_start_page(self):
        target = self.server(port=UPDATE_PORT, routes={"/": page("x")})
        c = self.client(clock=0).start()  # no game server: the start page stays in error mode
        c.wait_loaded(ERROR_PAGE)
        c.js("window.blocked = 'no'; document.addEventListener('securitypolicyviolation',"
             " function (e) { window.blocked = e.violatedDirective; });"
             " fetch('https://localhost:" + str(UPDATE_PORT) + "/').then(function () { window.fetched = 'ok'; },"
             " function () { window.fetched = 'failed'; }); 0")
        wait_for(lambda: c.js("window.fetched || ''") != "", 10, "the fetch to end")
        self.assertEqual(c.js("window.fetched"), "failed")
        self.assertEqual(c.js("window.blocked"), "connect-src")
        self.assertEqual(target.requests, [])

    def test_cookies_survive_a_restart(self):
        self.server(routes={"/jogar/": GAME_PAGE})
        c = self.client().start()
        c.wait_event(r"^finished " + GAME + "/jogar/$")
        c.js("document.cookie = 'sessao=abc123; max-age=3600; Secure; path=/'; "
             "localStorage.setItem('nivel', '7')")
        self.assertEqual(c.close(), 0)
        c2 = self.client().start()
        c2.wait_event(r"^finished " + GAME + "/jogar/$")
        self.assertIn("sessao=abc123", c2.js("document.cookie"))
        self.assertEqual(c2.js("localStorage.getItem('nivel')"), "7")
        self.assertEqual(c2.close(), 0)

    def test_browser_keys_menu_and_autoplay(self):
        # a short silent WAV that the page plays on load, without any click
        import base64
        import struct
        samples = b"\0\0" * 800
        wav = (b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
               struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16) + b"data" +
               struct.pack("<I", len(samples)) + samples)
        self.server(routes={
            "/jogar/": page("<h1 id=game>Jogo</h1><script>window.tocou = 'esperando';"
                            "new Audio('/jogar/som.wav').play().then(function () { window.tocou = 'sim'; },"
                            " function (e) { window.tocou = e.name; });</script>"),
            "/jogar/som.wav": (200, {"Content-Type": "audio/wav"}, wav)})
        c = self.client().start()
        c.wait_event(r"^finished " + GAME + "/jogar/$")
        wait_for(lambda: c.js("window.tocou") != "esperando", 10, "the audio to start")
        self.assertEqual(c.js("window.tocou"), "sim")
        wid = c.window_id()
        windows = len(c.windows())
        loads = c.count_events(r"^navigation ")
        c.click("#game")
        for key in ("F5", "ctrl+r", "ctrl+f", "ctrl+p"):
            subprocess.run(["xdotool", "key", key], capture_output=True)
        subprocess.run(["xdotool", "click", "3"], capture_output=True)  # right-click on the page
        time.sleep(1.0)
        self.assertEqual(c.count_events(r"^navigation "), loads)  # no reload
        self.assertEqual(len(c.windows()), windows)  # no menu, no print or find window
        subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
        self.assertEqual(c.close(), 0)

    def test_words_that_are_not_options_are_ignored(self):
        self.server(routes={"/jogar/": GAME_PAGE})
        c = self.client().start(["coisa", "https://exemplo.com/"])
        c.wait_event(r"^committed " + GAME + "/jogar/$")
        self.assertEqual(c.close(), 0)


class BrokenStarts(ClientTest):
    def test_broken_configuration_aborts_with_its_message(self):
        broken = os.environ.get("DUVAREL_BROKEN_CLIENT")
        if not broken:
            self.skipTest("DUVAREL_BROKEN_CLIENT is not set")
        c = self.client(binary=broken).start()
        rc = c.proc.wait(30)
        self.assertEqual(rc, 1)  # no abort, no core dump
        self.assertRegex(c.stderr_text(),
                         r"config/duvarel.json invalido: invalid type: string \"false\", "
                         r"expected a boolean at line \d+ column \d+\n")

    def test_no_display_aborts_with_the_startup_message(self):
        c = self.client(env={"DISPLAY": None, "WAYLAND_DISPLAY": None}).start()
        self.assertEqual(c.proc.wait(30), 1)
        self.assertIn("erro ao iniciar o cliente Duvarel: ", c.stderr_text())


if __name__ == "__main__":
    unittest.main()
