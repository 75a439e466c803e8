"""What the game page leaves behind or asks of the client's own side never takes the way back to
the game away: the client's own addresses, a file chooser, a service worker, cookies."""
import re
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


if __name__ == "__main__":
    unittest.main()
