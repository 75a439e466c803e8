"""Every way the game's server can fail ends in the retry ladder, and the game comes back."""
import ctypes
import os
import signal
import subprocess
import threading
import time
import unittest

from harness import (ClientTest, ERROR_PAGE, FaultyServer, GAME, GAME_PORT, Server, page, wait_for)

GAME_PAGE = page("<h1 id=game>Jogo</h1>")
ROUTES = {"/jogar/": GAME_PAGE}
ERROR_COMMITTED = r"^committed " + ERROR_PAGE.replace("?", r"\?") + "$"
GAME_LOADED = r"^finished " + GAME + "/jogar/$"
CERTIFICATE_NOTICE = "duvarel://localhost/index.html?erro=certificado"


class ServerFailures(ClientTest):
    def test_each_failure_brings_the_error_page_and_the_game_comes_back(self):
        # (server behaviour, the engine's error as the probe reports it)
        cases = [
            ("refused", "g-io-error-quark 39"),
            ("reset", "g-tls-error-quark 3"),
            ("reset-handshake", "g-tls-error-quark 3"),
            ("close", "g-tls-error-quark 3"),
            ("garbage", "g-tls-error-quark 1"),
            ("close-after-request", "g-io-error-quark 34"),
            # no handshake: the engine gives up when it drops a connection it opened ahead of the
            # load (10 s, g-io-error-quark 19), else the client's own bound does
            ("stall", None),
            ("silent", None),  # a request that is never answered: the client's own bound, made short
        ]
        for mode, error in cases:
            with self.subTest(mode):
                home = os.path.join(self.home, mode)
                faulty = None if mode == "refused" else FaultyServer(GAME_PORT, mode).start()
                bound = {"DUVAREL_TEST_ANSWER_BOUND_MS": "5000"} if mode == "silent" else {}
                c = self.client(home=home, env=bound).start()
                try:
                    c.wait_loaded(ERROR_PAGE, timeout=40)
                    if error:
                        c.wait_event(r"^failed " + GAME + "/jogar/ " + error + "$")
                    self.assertEqual(c.js("document.querySelector('#offline h1').textContent"),
                                     "Sem conexão com o servidor")
                    if faulty:
                        faulty.stop()
                    good = Server(GAME_PORT, dict(ROUTES)).start()
                    try:
                        c.wait_event(GAME_LOADED, timeout=15)  # the ladder's first step is 3 s
                    finally:
                        good.stop()
                finally:
                    c.kill()
                    if faulty:
                        faulty.stop()

    def test_unknown_host_inside_the_game(self):
        # an allowed host that no resolver knows; the retry goes to the configured game address
        self.server(routes={"/jogar/": page("<h1 id=game>Jogo</h1>")})
        c = self.client().start()
        c.wait_event(GAME_LOADED)
        n = len(c.events())
        c.js("setTimeout(function () { location.href = 'https://jogo.invalid:%d/jogar/'; }, 10); 0" % GAME_PORT)
        c.wait_event(r"^failed https://jogo.invalid:\d+/jogar/ g-resolver-error-quark 0$", after=n)
        c.wait_event(ERROR_COMMITTED, after=n)
        c.wait_event(GAME_LOADED, after=n)

    def test_certificate_error_shows_a_readable_notice_and_no_retry(self):
        bad = self.server(routes=dict(ROUTES), cert="untrusted")
        c = self.client(clock=10).start()  # the page's timers ten times faster
        c.wait_loaded(CERTIFICATE_NOTICE)
        self.assertEqual(c.js("document.querySelector('#notice h1').textContent"), "Conexão não segura")
        self.assertEqual(c.js("getComputedStyle(document.querySelector('#notice p')).color"),
                         "rgb(243, 227, 191)")  # light text on the dark window
        games = c.count_events(r"^navigation " + GAME)
        time.sleep(1)  # longer than three times the ladder's first step (3 s, here 0.3 s)
        self.assertEqual(c.count_events(r"^navigation " + GAME), games)
        self.assertEqual(c.count_events(ERROR_COMMITTED), 0)
        # the player tries again once the server is mended
        bad.stop()
        self.server(routes=dict(ROUTES))
        c.click("#try-again")
        c.wait_event(GAME_LOADED)


def _enter_netns(pid):
    """Moves the calling thread into the network namespace of process `pid`."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/proc/{pid}/ns/net", os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


class NetworkUnreachable(ClientTest):
    def test_no_network_then_the_network_comes_back(self):
        # the client in a network namespace of its own whose only interface is down
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode:
            self.skipTest("cannot make a network namespace here: " + probe.stderr.decode().strip())
        c = self.client()
        c.binary_prefix = ["unshare", "-n", "--"]
        c.start()
        c.wait_event(r"^failed " + GAME + r"/jogar/ g-io-error-quark 38$", timeout=30)
        c.wait_event(ERROR_COMMITTED)
        # the network comes back with the game's server on it
        subprocess.run(["nsenter", "-t", str(c.proc.pid), "-n", "ip", "link", "set", "lo", "up"], check=True)
        started = []

        def serve():
            _enter_netns(c.proc.pid)
            started.append(Server(GAME_PORT, dict(ROUTES)).start())
        t = threading.Thread(target=serve)
        t.start()
        t.join()
        self.servers.extend(started)
        c.wait_event(GAME_LOADED, timeout=20)


class ContentProcessEnds(ClientTest):
    def test_killed_content_process_brings_the_game_back_with_growing_waits(self):
        self.server(routes=dict(ROUTES))
        c = self.client().start()
        c.wait_event(GAME_LOADED)
        c.wait_uri(GAME + "/jogar/")  # the start page and its process are gone
        took = []
        for _ in range(2):
            n = len(c.events())
            pid = c.game_process()
            start = time.monotonic()
            os.kill(pid, signal.SIGKILL)
            c.wait_event(ERROR_COMMITTED, after=n)
            c.wait_event(GAME_LOADED, after=n, timeout=20)
            took.append(time.monotonic() - start)
            self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
        # the second death waits the ladder's second step: no tight loop
        self.assertGreaterEqual(took[0], 3.0)
        self.assertGreaterEqual(took[1], 5.0)
        self.assertIsNone(c.proc.poll())


if __name__ == "__main__":
    unittest.main()
