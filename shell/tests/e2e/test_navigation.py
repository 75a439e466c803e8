"""Only the start page and the game stay in the window; other web addresses go to the default
browser; a lost connection brings the start page in error mode until the game is back."""
import time
import unittest

from harness import ClientTest, ERROR_PAGE, GAME, GAME_PORT, page, wait_for

ERROR_COMMITTED = r"^committed " + ERROR_PAGE.replace("?", r"\?") + "$"

GAME_HOME = page("""
<h1 id=game>Jogo</h1>
<p><a id=deep href="/jogar/mapa/3?x=1">mapa</a></p>
<p><a id=deep2 href="/jogar/mapa/4">mapa 4</a></p>
<p><a id=out href="https://example.org/news">out</a></p>
<p><a id=home href="/">home</a></p>
<p><a id=http href="http://localhost:%d/jogar/">http</a></p>
<p><a id=leave href="/jogar/leave">leave</a></p>
<p><a id=blank target=_blank href="https://example.org/blank">blank</a></p>
<p><a id=blankgame target=_blank href="/jogar/outra">blank no jogo</a></p>
<p><a id=mail target=_blank href="mailto:suporte@example.org">mail</a></p>
<p><button id=popup onclick="window.open('https://example.org/popup')">popup</button></p>
<p><button id=popupmail onclick="window.open('mailto:a@example.org')">mail</button></p>
<p><a id=file href="file:///etc/hostname">file</a></p>
<iframe id=frame src="/embed" width=50 height=50></iframe>
""" % GAME_PORT)

ROUTES = {
    "/jogar/": GAME_HOME,
    "/jogar/mapa/3": page("<h1 id=map>Mapa</h1>"),
    "/jogar/outra": page("<h1>Outra</h1>"),
    "/jogar/leave": (302, {"Location": "/shop/"}, b""),
    "/shop/": page("<h1>Shop</h1>"),
    "/": page("<h1>Site</h1>"),
    "/embed": page("<p>embutido</p>"),
}


class Navigation(ClientTest):
    def start_game(self, **kw):
        return self.play(dict(ROUTES), **kw)

    def assert_stays_and_opens(self, c, action, external):
        action()
        wait_for(lambda: external in c.opened(), 10, f"{external} in the default browser")
        time.sleep(0.3)
        self.assertEqual(c.uri(), GAME + "/jogar/")
        self.assertEqual(len(c.windows()), 1)
        self.assertEqual(c.count_events(ERROR_COMMITTED), 0)

    def test_game_pages_load_and_other_addresses_go_to_the_browser(self):
        c = self.start_game()
        self.assert_stays_and_opens(c, lambda: c.click("#out"), "https://example.org/news")
        self.assert_stays_and_opens(c, lambda: c.click("#home"), GAME + "/")
        self.assert_stays_and_opens(c, lambda: c.click("#http"),
                                    "http://localhost:%d/jogar/" % GAME_PORT)
        # a redirect out of the game path is refused too
        self.assert_stays_and_opens(c, lambda: c.click("#leave"), GAME + "/shop/")
        self.assertNotIn("/shop/", self.game.requests)
        # new windows: "_blank" links and window.open, even for game addresses
        self.assert_stays_and_opens(c, lambda: c.click("#blank"), "https://example.org/blank")
        self.assert_stays_and_opens(c, lambda: c.click("#blankgame"), GAME + "/jogar/outra")
        self.assert_stays_and_opens(c, lambda: c.click("#popup"), "https://example.org/popup")
        # Ctrl- and Shift-clicks on a web link
        self.assert_stays_and_opens(c, lambda: c.click("#deep", ["ctrl"]), GAME + "/jogar/mapa/3?x=1")
        before = len(c.opened())
        self.assert_stays_and_opens(c, lambda: c.click("#deep2", ["shift"]), GAME + "/jogar/mapa/4")
        self.assertEqual(len(c.opened()), before + 1)
        # the same address again within seconds, even clicked, opens once (a double click)
        c.click("#deep2", ["shift"])
        time.sleep(1.0)
        self.assertEqual(len(c.opened()), before + 1)
        # neither a file address nor mailto opens anything
        opened = list(c.opened())
        c.click("#file")
        c.click("#mail")
        c.click("#popupmail")
        time.sleep(1.0)
        self.assertEqual(c.opened(), opened)
        self.assertEqual(c.uri(), GAME + "/jogar/")
        # a frame of the game page loads, even outside the game path, and opens nothing
        self.assertIn("/embed", self.game.requests)
        self.assertEqual(c.opened(), opened)
        # deeper game pages load in the window
        c.click("#deep")
        c.wait_uri(GAME + "/jogar/mapa/3?x=1")
        self.assertEqual(c.js("document.getElementById('map').textContent"), "Mapa")
        self.assertEqual(c.count_events(ERROR_COMMITTED), 0)

    def test_server_down_at_start_then_back(self):
        c = self.client(clock=0).start()
        c.wait_loaded(ERROR_PAGE)
        self.assertEqual(c.js("document.querySelector('#offline h1').textContent"),
                         "Sem conexão com o servidor")
        self.game = self.server(routes=dict(ROUTES))
        c.js("document.getElementById('retry').click()")
        c.wait_event(r"^finished " + GAME + "/jogar/$")
        self.assertEqual(c.uri(), GAME + "/jogar/")

    def test_server_lost_inside_the_game(self):
        c = self.start_game(clock=0)
        c.click("#deep")
        c.wait_uri(GAME + "/jogar/mapa/3?x=1")
        self.game.stop()
        c.js("location.reload(); 0")
        c.wait_loaded(ERROR_PAGE)  # its button is there once it has loaded
        # the retry goes to the configured game address, not to the page that failed
        self.game = self.server(routes=dict(ROUTES))
        c.js("document.getElementById('retry').click()")
        c.wait_event(r"^finished " + GAME + "/jogar/$")


if __name__ == "__main__":
    unittest.main()
