"""What the game page leaves behind or asks of the client's own side never takes the way back to
the game away: the client's own addresses, a file chooser, a service worker, cookies."""
import re
import subprocess
import time
import unittest

from harness import ClientTest, ERROR_PAGE, GAME, page, wait_for

GAME_URL = GAME + "/jogar/"
GAME_LOADED = r"^finished " + re.escape(GAME_URL) + "$"
GAME_PAGE = page("<h1 id=jogo>Jogo</h1><script>window.mark = 42;</script>")


class GameData(ClientTest):
    def start_game(self, routes=None, **kw):
        return self.play({"/jogar/": GAME_PAGE, **(routes or {})}, **kw)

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


    # ---- cookies: bounded as browsers bound them, and the way out when they outgrow the server ----
    def test_cookies_are_bounded_per_host(self):
        c = self.start_game()
        started = time.monotonic()
        for batch in range(10):  # 1000 cookies of 4 KB, in batches
            c.js(f"for (var i = 0; i < 100; i++) document.cookie = 'c{batch}_' + i + '=' + 'x'.repeat(4000) +"
                 " '; max-age=31536000; path=/; secure'; 0")
        c.js("document.cookie = 'enorme=' + 'x'.repeat(5000) + '; path=/; secure'; 0")

        def kept():
            return [p for p in c.js("document.cookie").split("; ") if p]
        wait_for(lambda: len(kept()) <= 180, 20, lambda: f"at most 180 cookies, not {len(kept())}")
        time.sleep(1)
        names = [p.split("=", 1)[0] for p in kept()]
        print(f"\n1000 cookies of 4 KB and one of 5 KB set in {time.monotonic() - started:.1f} s: "
              f"{len(names)} kept")
        self.assertEqual(len(names), 180)
        self.assertIn("c0_0", names)  # the first ones stay
        self.assertNotIn("enorme", names)
        self.assertEqual(c.js("window.mark"), 42)  # the game plays on

    def test_the_way_out_is_offered_whatever_the_failure_once_cookies_outgrow_the_server(self):
        def game(handler):
            """A server that drops a request whose cookies pass its header limit, with no answer."""
            if len(handler.headers.get("Cookie", "")) > 8192:
                handler.close_connection = True
                return
            body = GAME_PAGE[2].encode()
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html; charset=utf-8")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
        c = self.start_game(routes={"/jogar/": game})
        c.js("for (var i = 0; i < 3; i++) document.cookie = 'heavy' + i + '=' + 'x'.repeat(3990) +"
             " '; max-age=31536000; path=/; secure'; location.reload(); 0")
        offered = ERROR_PAGE + "&limpar=1"
        c.wait_loaded(ERROR_PAGE, timeout=20)  # no connection: the ladder
        c.wait_loaded(offered, timeout=40)  # the third failure in a row
        self.assertTrue(c.js("document.getElementById('clear-data-offline').hidden === false"))
        # the cookies are kept across runs: after a restart the way out comes again
        self.assertEqual(c.close(), 0)
        c = self.client()
        c.start()
        c.wait_loaded(offered, timeout=60)
        after = len(c.events())
        c.click("#clear-data-offline")
        c.wait_event(r"^dialog Duvarel\|Limpar os dados do jogo", after=after)
        lines = wait_for(lambda: c._ask("!buttons").strip(), 10, "the question's buttons").splitlines()
        x, y = {" ".join(l.split()[:-2]): l.split()[-2:] for l in lines}["Limpar dados"]
        subprocess.run(["xdotool", "mousemove", "--sync", x, y, "click", "1"], capture_output=True)
        c.wait_event(r"^site-data cleared$", after=after)
        c.wait_event(GAME_LOADED, timeout=40, after=after)
        wait_for(lambda: c.uri() == GAME_URL, 10, "the game back")
        self.assertEqual(c.js("document.cookie"), "")
        self.assertEqual(c.js("window.mark"), 42)


    # ---- a service worker keeps the game's offline play, not the client's ladder or way out -------
    WORKER = ("self.addEventListener('install', function (e) { self.skipWaiting(); });"
              "self.addEventListener('activate', function (e) { e.waitUntil(self.clients.claim()); });"
              "self.addEventListener('fetch', function (e) {"
              " if (e.request.mode === 'navigate') e.respondWith(new Response("
              "  '<!doctype html><h1 id=trabalhador>Do worker</h1>', {headers: {'Content-Type': 'text/html'}}));"
              " else if (new URL(e.request.url).pathname === '/jogar/dados') e.respondWith(new Response('do worker'));"
              "});")
    WORKER_GAME = page("<h1 id=jogo>Jogo</h1><script>window.mark = 42;"
                       "navigator.serviceWorker.register('/jogar/sw.js', {scope: '/jogar/'});</script>")

    def test_a_service_worker_takes_neither_the_ladder_nor_the_way_out(self):
        worker = (200, {"Content-Type": "text/javascript"}, self.WORKER)
        c = self.start_game({"/jogar/": self.WORKER_GAME, "/jogar/sw.js": worker})
        wait_for(lambda: c.js("!!navigator.serviceWorker.controller"), 20, "the worker in control")
        # while the game runs, its worker answers for it (offline play)
        self.game.stop()
        c.js("window.dados = null; fetch('/jogar/dados').then(function (r) { return r.text(); })"
             ".then(function (t) { window.dados = t; }); 0")
        wait_for(lambda: c.js("window.dados") == "do worker", 10, "the worker's answer")
        self.assertEqual(c.close(), 0)
        cases = [
            ("the server down", None, ERROR_PAGE),
            ("the server refusing", (400, {"Content-Type": "text/html"}, "<h1>Bad Request</h1>"),
             "duvarel://localhost/index.html?erro=resposta"),
        ]
        for name, answer, shown in cases:
            with self.subTest(name):
                server = self.server(routes={"/jogar/": answer, "/jogar/sw.js": worker}) if answer else None
                c = self.client()
                c.start()
                c.wait_loaded(shown, timeout=40)
                self.assertNotIn("trabalhador", c.js("document.body.innerHTML"))
                if name == "the server refusing":
                    self.assertTrue(c.js("document.getElementById('clear-data').hidden === false"))
                self.assertEqual(c.close(), 0)
                if server:
                    server.stop()
        # and the game comes back from the ladder, registering its worker again
        self.game = self.server(routes={"/jogar/": self.WORKER_GAME, "/jogar/sw.js": worker})
        c = self.client()
        c.start()
        c.wait_event(GAME_LOADED, timeout=30)
        wait_for(lambda: c.js("!!navigator.serviceWorker.controller"), 20, "the worker in control again")


if __name__ == "__main__":
    unittest.main()
