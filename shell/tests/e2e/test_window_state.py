"""The window comes back where and as the player left it."""
import json
import os
import signal
import subprocess
import time
import unittest

from harness import ClientTest, GAME_PORT, page, wait_for

STATE = os.path.join("config", "com.duvarel.desktop", ".window-state.json")


class WindowState(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": page(
            "<h1>Jogo</h1><button id=tela onclick='document.documentElement.requestFullscreen()'>Tela cheia</button>")})
        self.path = os.path.join(self.home, STATE)

    def start(self):
        # a case that failed may leave its client running, and a new start would only hand over to it
        for earlier in self.clients:
            earlier.kill()
        c = self.client().start()
        c.wait_event(r"^ready$")
        c.window_id()
        return c

    def geometry(self, c):
        return json.loads(c._ask("!geometry"))

    def settle(self, c, predicate, what):
        def check():
            g = self.geometry(c)
            return g if predicate(g) else None
        return wait_for(check, 10, lambda: f"{what}; window: {self.geometry(c)}")

    def steady(self, c):
        """The window's geometry once two reads half a second apart agree."""
        def check():
            g = self.geometry(c)
            time.sleep(0.5)
            return g if g == self.geometry(c) else None
        return wait_for(check, 10, "the window to stay put")

    def saved(self):
        with open(self.path) as f:
            text = f.read()
        return text, json.loads(text)["main"]

    def test_geometry_maximized_and_full_screen_survive_a_restart(self):
        c = self.start()
        wid = c.window_id()
        subprocess.run(["xdotool", "windowsize", "--sync", wid, "900", "650"])
        subprocess.run(["xdotool", "windowmove", "--sync", wid, "210", "160"])
        g = self.settle(c, lambda g: g["width"] == 900 and g["height"] == 650 and g["x"] > 0, "the move")
        # the size and the move land one after the other: the window has settled once it stays put
        g = self.steady(c)
        self.assertEqual(c.close(), 0)
        text, s = self.saved()
        self.assertEqual(list(s), ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                   "decorated", "fullscreen"])
        self.assertTrue(text.startswith('{\n  "main": {\n    "width": 900,\n') and not text.endswith("\n"), text)
        self.assertEqual((s["width"], s["height"], s["x"], s["y"]), (900, 650, g["x"], g["y"]))
        self.assertFalse(s["maximized"])

        # same geometry again; then maximized
        c = self.start()
        g2 = self.settle(c, lambda g: g["width"] == 900, "the restored size")
        self.assertEqual((g2["x"], g2["y"], g2["width"], g2["height"]), (g["x"], g["y"], 900, 650))
        time.sleep(1.0)  # the player acts once the window has settled where it was put
        c._ask("!maximize")
        self.settle(c, lambda g: g["maximized"], "maximized")
        time.sleep(0.3)
        self.assertEqual(c.close(), 0)
        _, s = self.saved()
        self.assertTrue(s["maximized"])
        self.assertEqual((s["width"], s["height"], s["prev_x"], s["prev_y"]), (900, 650, g["x"], g["y"]))

        # comes back maximized; un-maximizing returns to the earlier place
        c = self.start()
        self.settle(c, lambda g: g["maximized"], "maximized at start")
        time.sleep(1.0)
        c._ask("!unmaximize")
        g3 = self.settle(c, lambda g: not g["maximized"] and g["width"] == 900, "un-maximized")
        self.assertEqual((g3["x"], g3["y"], g3["height"]), (g["x"], g["y"], 650))

        # full screen with Alt+Enter, remembered too
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()])
        subprocess.run(["xdotool", "key", "alt+Return"])
        self.settle(c, lambda g: g["fullscreen"], "full screen")
        self.assertEqual(c.close(), 0)
        _, s = self.saved()
        self.assertTrue(s["fullscreen"])
        c = self.start()
        self.settle(c, lambda g: g["fullscreen"], "full screen at start")
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()])
        subprocess.run(["xdotool", "key", "alt+Return"])
        self.settle(c, lambda g: not g["fullscreen"], "windowed again")
        subprocess.run(["xdotool", "key", "alt+Return"])
        self.settle(c, lambda g: g["fullscreen"], "full screen again")

    def write_state(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(text)

    def state(self, **kw):
        s = {"width": 900, "height": 650, "x": 210, "y": 160, "prev_x": 210, "prev_y": 160,
             "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        s.update(kw)
        return json.dumps({"main": s}, indent=2)

    def test_full_screen_keeps_the_earlier_geometry(self):
        """Closed in full screen (F11, or the page's own), the client reopens in full screen, and
        leaving it returns to the size, place and maximized state from before."""
        for way in ("F11", "page"):
            for maximized in (False, True):
                with self.subTest(way=way, maximized=maximized):
                    self.write_state(self.state(maximized=maximized))
                    c = self.start()
                    before = self.settle(c, lambda g: g["maximized"] == maximized and (maximized or g["width"] == 900),
                                         "the restored window")
                    time.sleep(1.0)  # the window has settled where it was put
                    if way == "F11":
                        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()])
                        subprocess.run(["xdotool", "key", "F11"])
                    else:
                        c.wait_event(r"^finished https://")
                        c.click("#tela")
                    self.settle(c, lambda g: g["fullscreen"], "full screen")
                    time.sleep(0.5)
                    self.assertEqual(c.close(), 0)
                    _, s = self.saved()
                    expected = json.loads(self.state(maximized=maximized, fullscreen=True))["main"]
                    if not maximized:  # where the window manager put it
                        expected.update(x=before["x"], y=before["y"], prev_x=s["prev_x"], prev_y=s["prev_y"])
                    self.assertEqual(s, expected)

                    c = self.start()
                    self.settle(c, lambda g: g["fullscreen"], "full screen at start")
                    time.sleep(1.0)
                    subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()])
                    subprocess.run(["xdotool", "key", "F11"])
                    place = ("x", "y", "width", "height")
                    # the window manager may say "not full screen" a moment before it gives the size back
                    after = self.settle(c, lambda g: not g["fullscreen"] and g["maximized"] == maximized and
                                        (maximized or [g[k] for k in place] == [before[k] for k in place]),
                                        f"the earlier geometry {[before[k] for k in place]}")
                    if not maximized:
                        self.assertEqual([after[k] for k in place], [before[k] for k in place])
                    c.kill()

    def test_position_from_a_removed_monitor_keeps_the_size(self):
        self.write_state(self.state(x=5000, y=4000, prev_x=5000, prev_y=4000))
        c = self.start()
        g = self.settle(c, lambda g: g["width"] == 900, "the remembered size")
        self.assertEqual(g["height"], 650)
        self.assertTrue(0 <= g["x"] < 1600 and 0 <= g["y"] < 1000, g)

    def test_broken_file_is_ignored_then_replaced(self):
        self.write_state("{not json")
        c = self.start()
        g = self.settle(c, lambda g: g["width"] > 0, "a window")
        self.assertEqual((g["width"], g["height"]), (1280, 800))
        self.assertEqual(c.close(), 0)
        _, s = self.saved()
        self.assertEqual(s["width"], 1280)

    def test_killed_client_keeps_the_previous_file(self):
        self.write_state(self.state())
        with open(self.path) as f:
            before = f.read()
        c = self.start()
        self.settle(c, lambda g: g["width"] == 900, "the restored size")
        subprocess.run(["xdotool", "windowmove", "--sync", c.window_id(), "400", "300"])
        self.settle(c, lambda g: g["x"] > 300, "the move")
        c.proc.send_signal(signal.SIGKILL)
        c.proc.wait()
        with open(self.path) as f:
            self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
