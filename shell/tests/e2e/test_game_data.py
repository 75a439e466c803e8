"""What the game page leaves behind or asks of the client's own side never takes the way back to
the game away: the client's own addresses, a file chooser, a service worker, cookies."""
import re
import subprocess
import time
import unittest

from harness import ClientTest, GAME, page, wait_for

GAME_URL = GAME + "/jogar/"
GAME_LOADED = r"^finished " + re.escape(GAME_URL) + "$"
GAME_PAGE = page("<h1 id=jogo>Jogo</h1><script>window.mark = 42;</script>")


class GameData(ClientTest):
    def start_game(self, routes=None, **kw):
        self.game = self.server(routes={"/jogar/": GAME_PAGE, **(routes or {})})
        c = self.client(**kw)
        c.start()
        c.wait_event(GAME_LOADED, timeout=30)
        c.wait_uri(GAME_URL)
        return c

    # ---- of the client's own scheme the window shows only the start page ----------------------
    def test_the_clients_own_addresses_send_the_window_back_to_the_game(self):
        c = self.start_game()
        for path in ("/config.js", "/splash.js", "/%2e%2e/%2e%2e/etc/passwd", "/nada/", "/index.html/x",
                     "/index.html"):
            with self.subTest(path):
                after = len(c.events())
                c.js(f"setTimeout(function () {{ location.href = 'duvarel://localhost{path}'; }}, 0); 0")
                c.wait_event(GAME_LOADED, timeout=20, after=after)
                wait_for(lambda: c.uri() == GAME_URL and c.js("window.mark") == 42, 10, "the game back")
                shown = [e for _, e in c.events()[after:] if e.startswith("committed duvarel:")]
                if path == "/index.html":
                    self.assertEqual(shown, ["committed duvarel://localhost/index.html"])  # it moves on itself
                else:
                    self.assertEqual(shown, [], "a file of the client's was shown")


    # ---- a file chooser opens only on the player's own click --------------------------------------
    def test_a_file_chooser_opens_only_on_the_players_click(self):
        c = self.start_game({"/jogar/": page("<h1 id=jogo>Jogo</h1><input type=file id=arquivo>"
                                             "<script>window.mark = 42;</script>")})
        time.sleep(1.5)  # no input of the player's in the last moment
        for name, script in (("click()", "document.getElementById('arquivo').click()"),
                             ("showPicker()", "document.getElementById('arquivo').showPicker()")):
            with self.subTest(name):
                c.js(f"setTimeout(function () {{ for (var i = 0; i < 10; i++) try {{ {script}; }} catch (e) {{}} }},"
                     " 0); 0")
                time.sleep(2)
                self.assertEqual(len(c.windows()), 1, "a file chooser opened")
        # the player's own click opens it
        c.click("#arquivo")
        wait_for(lambda: len(c.windows()) == 2, 10, "the file chooser")
        subprocess.run(["xdotool", "key", "Escape"], capture_output=True)
        wait_for(lambda: len(c.windows()) == 1, 10, "the file chooser closed")
        self.assertEqual(c.js("window.mark"), 42)


if __name__ == "__main__":
    unittest.main()
