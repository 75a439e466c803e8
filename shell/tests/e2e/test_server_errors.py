"""The game's server answers with an error or nothing, or the page's process hangs: the player is
never left on a dead end, and the game comes back by itself."""
import os
import signal
import subprocess
import time
import unittest

from harness import ClientTest, ERROR_PAGE, GAME, GAME_PORT, Server, page, wait_for

GAME_PAGE = page("<h1 id=jogo>Jogo</h1>")
GAME_LOADED = r"^finished " + GAME + "/jogar/$"
SERVER_PAGE = ERROR_PAGE + "&causa=servidor"
FAILURE_NOTICE = "duvarel://localhost/index.html?erro=resposta"


def committed(uri):
    return r"^committed " + uri.replace("?", r"\?") + "$"


def without_length(body, chunked):
    """An answer whose length is not announced: sent in chunks, or ended by closing the connection."""
    def answer(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        if chunked:
            handler.send_header("Transfer-Encoding", "chunked")
        else:
            handler.send_header("Connection", "close")
            handler.close_connection = True
        handler.end_headers()
        data = body.encode()
        if chunked:
            if data:
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            handler.wfile.write(b"0\r\n\r\n")
        else:
            handler.wfile.write(data)
    return answer


class ServerErrorAnswers(ClientTest):
    def test_error_answers_and_empty_pages_bring_the_ladder_and_the_game_comes_back(self):
        html = {"Content-Type": "text/html"}
        game = GAME_PAGE[2]
        # (name, the failing server's answer for /jogar/, the start page it brings, the least wait, the
        # healthy server's answer)
        cases = [
            ("502", (502, html, "<h1>Bad Gateway</h1>"), SERVER_PAGE, 3, GAME_PAGE),
            ("503", (503, html, "<h1>Service Unavailable</h1>"), SERVER_PAGE, 3, GAME_PAGE),
            ("503 Retry-After", (503, {**html, "Retry-After": "7"}, "down"), SERVER_PAGE + "&espera=7", 7,
             GAME_PAGE),
            ("500", (500, html, "<h1>Internal Server Error</h1>"), SERVER_PAGE, 3, GAME_PAGE),
            ("empty 200", (200, html, ""), SERVER_PAGE, 3, GAME_PAGE),
            # no length announced: the game itself may come so, and it plays
            ("empty 200 in chunks", without_length("", True), SERVER_PAGE, 3, without_length(game, True)),
            ("empty 200 ended by closing", without_length("", False), SERVER_PAGE, 3, without_length(game, False)),
        ]
        for name, answer, error_page, least, healthy in cases:
            with self.subTest(name):
                bad = Server(GAME_PORT, {"/jogar/": answer}).start()
                c = self.client(home=os.path.join(self.home, name.replace(" ", "-"))).start()
                try:
                    notice = c.wait_event(committed(error_page), timeout=20)[0]
                    at_notice = len(c.events())
                    c.wait_loaded(error_page)
                    self.assertEqual(c.js("document.querySelector('#offline h1').textContent"),
                                     "Servidor indisponível")
                    self.assertIn("tenta de novo sozinho", c.js("document.querySelector('#offline p').textContent"))
                    bad.stop()
                    good = Server(GAME_PORT, {"/jogar/": healthy}).start()
                    returned = time.time() * 1000
                    try:
                        back = c.wait_event(GAME_LOADED, timeout=least + 15, after=at_notice)[0]
                        self.assertEqual(c.js("document.getElementById('jogo').textContent"), "Jogo")
                        time.sleep(1)  # the game stays
                        self.assertEqual(c.uri(), GAME + "/jogar/")
                    finally:
                        good.stop()
                    self.assertGreaterEqual(back - notice, least * 1000 - 300)
                    print(f"\n{name}: notice {notice - c.events()[0][0]} ms after start, game back "
                          f"{back - returned:.0f} ms after the server ({back - notice} ms after the notice)")
                finally:
                    c.kill()
                    bad.stop()

    def test_a_long_retry_after_is_bounded(self):
        self.server(routes={"/jogar/": (503, {"Retry-After": "86400"}, "down")})
        c = self.client().start()
        c.wait_event(committed(SERVER_PAGE + "&espera=300"), timeout=20)

    def test_not_found_shows_the_readable_notice_and_no_retry(self):
        self.server(routes={})
        c = self.client(clock=10).start()  # the page's timers ten times faster
        c.wait_loaded(FAILURE_NOTICE, timeout=20)
        self.assertEqual(c.js("document.querySelector('#notice h1').textContent"), "Não foi possível abrir o jogo")
        games = c.count_events(r"^navigation " + GAME)
        time.sleep(1)  # longer than three times the ladder's first step (3 s, here 0.3 s)
        self.assertEqual(c.count_events(r"^navigation " + GAME), games)

    def test_a_game_page_without_a_background_of_its_own_is_readable(self):
        self.server(routes={"/jogar/": page("<p>texto</p>")})
        c = self.client().start()
        c.wait_event(GAME_LOADED)
        wid = c.window_id()

        def corner():
            r = subprocess.run(["import", "-window", wid, "-crop", "1x1+5+5", "txt:-"], capture_output=True,
                               text=True)
            return "#FFFFFF" in r.stdout and r.stdout
        wait_for(corner, 10, "a white page behind the text")


class HungPage(ClientTest):
    # the bound and the window's question shortened from the shipped 15 s and 5 s; the busy page stays
    # busy long enough for the engine's own report (after a few seconds) and well under the bound
    BOUND, PROBE, BUSY = 6, 2, 4
    KNOBS = {"DUVAREL_TEST_HANG_BOUND_MS": str(BOUND * 1000), "DUVAREL_TEST_PAGE_PROBE_MS": str(PROBE * 1000)}

    def test_a_stopped_page_process_is_ended_and_the_game_comes_back(self):
        self.server(routes={"/jogar/": GAME_PAGE})
        c = self.client(env=self.KNOBS).start()
        c.wait_event(GAME_LOADED)
        pid = c.game_process()
        n = len(c.events())
        stopped = time.monotonic()
        os.kill(pid, signal.SIGSTOP)
        try:
            # no input from the player: the window notices by itself
            c.wait_event(committed(ERROR_PAGE), after=n, timeout=40)
            c.wait_event(GAME_LOADED, after=n, timeout=20)
        finally:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        took = time.monotonic() - stopped
        print(f"\nhang: game back {took:.1f} s after the page's process stopped")
        self.assertEqual(c.js("document.getElementById('jogo').textContent"), "Jogo")
        # the bound, two probe periods, the ladder, one load
        self.assertLess(took, self.BOUND + 2 * self.PROBE + 3 + 5)
        self.assertIsNone(c.proc.poll())

    def test_a_page_busy_for_less_than_the_bound_is_left_alone(self):
        busy_ms = self.BUSY * 1000
        self.server(routes={"/jogar/": page(
            "<h1 id=jogo>Jogo</h1><script>function busy() { var t = Date.now(); "
            f"while (Date.now() - t < {busy_ms}) {{}} document.title = 'free'; }}</script>")})
        c = self.client(env=self.KNOBS).start()
        c.wait_event(GAME_LOADED)
        c.js("setTimeout(busy, 10); 0")
        wid = c.window_id()
        for _ in range(self.BUSY):  # input while it is busy
            subprocess.run(["xdotool", "mousemove", "--window", wid, "200", "200", "mousemove", "--window", wid,
                            "300", "300"], capture_output=True)
            time.sleep(1)
        # the page answers again, and the window's questions over two more periods with it: a bound
        # begun while it was busy has stopped (its start and stop are in the probe's log)
        wait_for(lambda: c.js("document.title") == "free", 10, "the page free again")
        free = len(c.events())
        wait_for(lambda: [e for _, e in c.events()[free:]].count("page-probe") >= 3, 15,
                 "three of the window's questions")
        bounds = [e for _, e in c.events() if e.startswith("hang-bound")]
        self.assertNotEqual(bounds[-1:], ["hang-bound started"], bounds)
        self.assertEqual(c.count_events(committed(ERROR_PAGE)), 0)
        self.assertIsNone(c.proc.poll())


if __name__ == "__main__":
    unittest.main()
