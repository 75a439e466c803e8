"""What an ordinary (or careless) game page does never costs the player the game, a second window,
their disk or their sandbox: a dialog left open, print(), site data without end, full screen."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import (SITE_DATA_CHUNK, SITE_DATA_FILLS, ClientTest, GAME, ERROR_PAGE, fill_site_data, page, used_bytes,
                     wait_for)

GAME_URL = GAME + "/jogar/"
GAME_LOADED = r"^finished " + GAME_URL + "$"
GAME_PAGE = page("<h1 id=jogo>Jogo</h1><script>window.mark = 42;</script>")


def resident_mib(pid):
    """The process's resident memory in MiB; None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except OSError:
        return None
    state = fields.get("State", "").split()
    if not state or state[0] in ("Z", "X"):
        return None
    return int(fields["VmRSS"].split()[0]) // 1024 if "VmRSS" in fields else None


class PageActs(ClientTest):
    def start_game(self, routes=None, **kw):
        return self.play({"/jogar/": GAME_PAGE, **(routes or {})}, **kw)

    def key(self, c, *keys):
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        subprocess.run(["xdotool", "key", *keys], capture_output=True)

    # ---- a dialog left open is the player's, not a hung page -----------------------------------
    # the hang bound and the window's question shortened (15 s and 5 s as shipped)
    HANG = {"DUVAREL_TEST_HANG_BOUND_MS": "3000", "DUVAREL_TEST_PAGE_PROBE_MS": "1000"}

    def quiet_periods(self, c, after):
        """Waits for the window's questions to the page's process over two whole periods since the
        event `after`: a process found silent would start the hang bound by then, which the probe
        logs at once, so no bound needs waiting out. The hang bound's events since `after`."""
        wait_for(lambda: [e for _, e in c.events()[after:]].count("page-probe") >= 3, 15,
                 "three of the window's questions")
        return [e for _, e in c.events()[after:] if e.startswith("hang-bound")]

    def test_a_dialog_left_open_keeps_the_game(self):
        c = self.start_game(env=self.HANG)
        for name, script in (("alert", "setTimeout(function () { alert('Oi'); }, 0); 0"),
                             ("confirm", "setTimeout(function () { window.sim = confirm('Sair?'); }, 0); 0"),
                             ("prompt", "setTimeout(function () { window.nome = prompt('Nome?'); }, 0); 0")):
            with self.subTest(name):
                shown = len(c.events())
                c.js(script)
                self.assertEqual(self.quiet_periods(c, shown), [])
                self.assertEqual([e for _, e in c.events()[shown:] if e.startswith("committed ")], [])
                self.assertEqual(c.uri(), GAME_URL)
                self.key(c, "Return")  # the player answers at last
                wait_for(lambda: c.js("window.mark") == 42, 10, "the same page answering")
        self.assertEqual(c.js("window.sim"), True)
        # a page that really stops after its dialog is still brought back, as fast as before
        shown = len(c.events())
        c.js("setTimeout(function () { alert('Oi'); while (true) {} }, 0); 0")
        self.assertEqual(self.quiet_periods(c, shown), [])
        self.key(c, "Return")
        stopped = time.monotonic()
        after = len(c.events())
        c.wait_event(r"^committed " + ERROR_PAGE.replace("?", r"\?"), timeout=40, after=after)
        c.wait_loaded(GAME_URL, timeout=30, after=after)
        back = time.monotonic() - stopped
        print(f"\nfrom a stopped page to the game back: {back:.1f} s")
        self.assertLess(back, 40)

    # ---- site data is bounded ----------------------------------------------------------------
    def test_site_data_stays_within_its_share_of_the_profile_volume(self):
        size = 64 << 20
        volume = self.small_volume("profile", size)
        c = self.start_game(env={"XDG_DATA_HOME": os.path.join(volume, "data"),
                                 "XDG_CACHE_HOME": os.path.join(volume, "cache")})
        c.js(SITE_DATA_CHUNK)

        for name, script in SITE_DATA_FILLS.items():
            with self.subTest(name):
                filled = fill_site_data(c, name, script)
                print(f"\n{name}: {filled['written']} MiB written, then {filled['error']}; "
                      f"the profile volume holds {used_bytes(volume) / (1 << 20):.1f} of {size >> 20} MiB")
                self.assertIsNotNone(filled["error"])  # refused to the page
                self.assertLessEqual(used_bytes(volume), size // 10 + (2 << 20))
                self.assertEqual(c.js("window.mark"), 42)  # the game plays on
        self.assertEqual(c.uri(), GAME_URL)

    # ---- no navigation or network guard, no client ---------------------------------------------------------
    def test_without_its_navigation_guard_the_client_does_not_start(self):
        self.game = self.server(routes={"/jogar/": GAME_PAGE})
        guard = os.path.join(os.path.dirname(os.environ["DUVAREL_CLIENT"]), "web-process",
                             "duvarel-navigation-guard.so")

        def beside(module):
            """A copy of the client with `module(path)` making what lies where its guard goes."""
            folder = tempfile.mkdtemp(dir=self.home)
            shutil.copy(os.environ["DUVAREL_CLIENT"], folder)
            os.makedirs(os.path.join(folder, "web-process"))
            module(os.path.join(folder, "web-process", "duvarel-navigation-guard.so"))
            return os.path.join(folder, "duvarel")

        def garbage(path):
            with open(path, "wb") as f:
                f.write(b"\x7fELF nothing more")
        cases = [
            ("no module beside the program", beside(lambda path: None), {}),
            ("a module that does not load", beside(garbage), {}),
            ("another library in its place", beside(lambda path: shutil.copy(
                "/usr/lib/x86_64-linux-gnu/libz.so.1", path)), {}),
            ("a dangling link", beside(lambda path: os.symlink(path + ".gone", path)), {}),
            ("rules it cannot read", None, {"DUVAREL_TEST_GUARD_RULES": "spoilt"}),
            ("no network guard beside it", beside(lambda path: shutil.copy(guard, path)), {}),
        ]
        if os.geteuid() != 0:
            cases.append(("an unreadable module",
                          beside(lambda path: (shutil.copy(guard, path), os.chmod(path, 0))), {}))
        for name, binary, env in cases:
            with self.subTest(name):
                c = self.client(home=tempfile.mkdtemp(dir=self.home), binary=binary, env=env)
                c.start()
                self.assertEqual(c.proc.wait(30), 1)
                lines = [l for l in c.stderr_text().splitlines() if l.startswith("erro ao ")]
                self.assertEqual(len(lines), 1, c.stderr_text())
                self.assertIn("network guard" if name.startswith("no network") else "navigation guard", lines[0])
                print(f"\n{name}: {lines[0]}")
        self.assertEqual(self.game.requests, [])  # no page of the game was ever asked for

    # ---- full screen is said ------------------------------------------------------------------
    def test_the_page_taking_the_screen_is_said(self):
        c = self.start_game()
        c.js("document.getElementById('jogo').onclick = function () {"
             " document.documentElement.requestFullscreen(); }; 0")

        def fullscreen():
            return c.js("document.fullscreenElement !== null") and json.loads(c._ask("!geometry"))["fullscreen"]
        def hold_escape():  # a short Esc is the game's (test_web_platform); held, it leaves
            subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
            subprocess.run(["xdotool", "keydown", "Escape", "sleep", "2", "keyup", "Escape"], capture_output=True)
        for name, leave in (("Escape held", hold_escape),
                            ("the page itself", lambda: c.js("document.exitFullscreen(); 0"))):
            with self.subTest(name):
                after = len(c.events())
                c.click("#jogo")
                wait_for(fullscreen, 10, "the page in full screen")
                _, line = c.wait_event(r"^fullscreen-notice shown ", after=after)
                self.assertIn("tela cheia", line)
                self.assertIn("Esc", line)
                shown = c.events()[-1][0]
                hidden, _ = c.wait_event(r"^fullscreen-notice hidden$", timeout=10, after=after)
                self.assertGreaterEqual(hidden - next(ms for ms, e in c.events()[after:]
                                                      if e.startswith("fullscreen-notice shown")), 2500)
                self.assertTrue(fullscreen())  # the notice goes, the full screen stays
                leave()
                wait_for(lambda: not fullscreen(), 10, "full screen left")
        # the player's own full screen (F11) is the player's: nothing said, and F11 leaves it again
        after = len(c.events())
        self.key(c, "F11")
        wait_for(lambda: json.loads(c._ask("!geometry"))["fullscreen"], 10, "F11's full screen")
        self.key(c, "F11")
        wait_for(lambda: not json.loads(c._ask("!geometry"))["fullscreen"], 10, "F11 again")
        self.assertEqual(c.count_events(r"^fullscreen-notice shown") - sum(
            1 for _, e in c.events()[:after] if e.startswith("fullscreen-notice shown")), 0)

    # ---- the player's way out of site data that locks them out ---------------------------------
    def test_the_notice_clears_the_game_data_that_locks_the_player_out(self):
        def game(handler):
            """A server with a stock 8 KB header limit."""
            cookies = handler.headers.get("Cookie", "")
            status, body = (400, "<h1>Bad Request</h1>") if len(cookies) > 8192 else (200, GAME_PAGE[2])
            handler.send_response(status)
            handler.send_header("Content-Type", "text/html; charset=utf-8")
            handler.send_header("Content-Length", str(len(body.encode())))
            handler.end_headers()
            handler.wfile.write(body.encode())
        c = self.start_game(routes={"/jogar/": game})
        c.js("for (var i = 0; i < 3; i++) document.cookie = 'heavy' + i + '=' + 'x'.repeat(3990) +"
             " '; max-age=31536000; path=/; secure'; location.reload(); 0")
        notice = "duvarel://localhost/index.html?erro=resposta"
        c.wait_loaded(notice, timeout=20)
        self.assertTrue(c.js("document.getElementById('clear-data').hidden === false"))
        for answer in ("Cancelar", "Limpar dados"):
            with self.subTest(answer):
                after = len(c.events())
                c.click("#clear-data")
                _, line = c.wait_event(r"^dialog Duvarel\|Limpar os dados do jogo", after=after)
                self.assertTrue(line.endswith("|Limpar dados|Cancelar"), line)
                lines = wait_for(lambda: c._ask("!buttons").strip(), 10, "the question's buttons").splitlines()
                x, y = {" ".join(l.split()[:-2]): l.split()[-2:] for l in lines}[answer]
                subprocess.run(["xdotool", "mousemove", "--sync", x, y, "click", "1"], capture_output=True)
                c.wait_event(r"^dialog-closed$", after=after)
                if answer == "Cancelar":
                    time.sleep(1.5)
                    self.assertEqual(c.uri(), notice)
                    self.assertEqual(c.count_events(r"^site-data "), 0)
                else:
                    c.wait_event(r"^site-data cleared$", after=after)
                    c.wait_loaded(GAME_URL, timeout=20, after=after)
                    self.assertEqual(c.js("window.mark"), 42)
                    self.assertEqual(c.js("document.cookie"), "")
        self.assertEqual(self.game.headers[-1].get("Cookie"), None)

    def test_only_the_clients_notice_can_ask_to_clear_the_game_data(self):
        c = self.start_game()
        for script in ("location.href = 'duvarel://localhost/limpar-dados'; 0",
                       "var f = document.createElement('iframe'); f.src = 'duvarel://localhost/limpar-dados';"
                       " document.body.appendChild(f); 0"):
            c.js(script)
        time.sleep(2)
        self.assertEqual(c.count_events(r"^dialog "), 0)
        self.assertEqual(c.uri(), GAME_URL)
        self.assertEqual(c.js("window.mark"), 42)

    # ---- print() opens nothing ----------------------------------------------------------------
    # ---- memory that the page keeps ------------------------------------------------------------
    def test_a_page_that_keeps_what_it_allocates_is_ended_and_the_game_comes_back(self):
        c = self.start_game()
        pid = c.game_process()
        after = len(c.events())
        # half a GiB a second, all of it kept (4 GiB in 8 s without a bound)
        c.js("window.kept = []; setInterval(function () { for (var i = 0; i < 5; i++) {"
             " var a = new Uint8Array(10 << 20); a.fill(1); window.kept.push(a); } }, 100); 0")
        bound = min(os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 2, 3 << 30) >> 20
        peak, started = 0, time.monotonic()
        while (rss := resident_mib(pid)) is not None:
            peak = max(peak, rss)
            self.assertLess(peak, bound + 1024, "the page's process past its bound")
            self.assertLess(time.monotonic() - started, 90, f"the page's process at {rss} MiB")
            time.sleep(0.1)
        print(f"\npage's memory: ended at {peak} MiB after {time.monotonic() - started:.1f} s (bound {bound} MiB)")
        self.assertGreater(peak, bound // 2)  # it did take memory: what ended it was the bound
        c.wait_event(r"^committed " + ERROR_PAGE.replace("?", r"\?"), timeout=20, after=after)
        c.wait_loaded(GAME_URL, timeout=40, after=after)
        self.assertEqual(c.js("window.mark"), 42)

    def test_print_opens_no_window(self):
        c = self.start_game()
        for name, script in (("once", "print(); 0"),
                             ("in a loop", "setInterval(function () { print(); }, 100); 0")):
            with self.subTest(name):
                c.js(script)
                time.sleep(2.5)
                self.assertEqual(len(c.windows()), 1, c.windows())
                self.assertGreaterEqual(c.count_events(r"^print-refused$"), 1)
        started = time.monotonic()
        self.assertEqual(c.close(timeout=10), 0)  # one Alt+F4 ends it, the loop running
        print(f"\nAlt+F4 with print() in a loop: closed in {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    unittest.main()
