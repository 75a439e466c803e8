"""The client in the desktop session around it: Steam's game mode (full screen from the start, the
saved window state left alone, the on-screen keyboard for the game's text fields) and the
desktop's text scaling as the page's zoom."""
import json
import os
import subprocess
import time
import unittest

from harness import ClientTest, GAME, GAME_PORT, install_recording_handler, page, wait_for

STATE = os.path.join("config", "com.duvarel.desktop", ".window-state.json")
GAME_LOADED = r"^finished " + GAME + "/jogar/$"
SAVED = json.dumps({"main": {"width": 900, "height": 650, "x": 210, "y": 160, "prev_x": 210, "prev_y": 160,
                             "maximized": False, "visible": True, "decorated": True, "fullscreen": False}},
                   indent=2)
FIELDS = page("<input id=nome type=text><input id=marca type=checkbox><textarea id=texto></textarea>"
              # the page moves the focus into a field by itself
              "<script>setTimeout(function () { document.getElementById('texto').focus(); }, 300);</script>")
CLEAN_DESKTOP = {"XDG_CURRENT_DESKTOP": None, "SteamDeck": None, "SteamGamepadUI": None}
INTERFACE = "org.gnome.desktop.interface"


class Session:
    """A session bus of its own with the dconf service behind it, for one home folder: the desktop's
    settings are written through it as a settings panel does."""

    def __init__(self, home):
        # the client's folders: dconf tells its readers of a change through a file in the runtime
        # folder, which is the cache folder where XDG_RUNTIME_DIR is not set
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
                        XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
                        HOME=home)
        self.address = f"unix:path={home}/bus"
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={self.address}"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        wait_for(lambda: os.path.exists(f"{home}/bus"), 10, "the session bus")

    def gsettings(self, *args):
        subprocess.run(["gsettings", *args], env=self.env, check=True, capture_output=True, timeout=30)

    def stop(self):
        # the dconf service the bus started ends with the bus it serves
        self.proc.terminate()
        self.proc.wait()


class GameMode(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": FIELDS})

    def geometry(self, c):
        return json.loads(c._ask("!geometry"))

    def settle(self, c, predicate, what):
        return wait_for(lambda: predicate(self.geometry(c)), 10, lambda: f"{what}; window: {self.geometry(c)}")

    def install_steam(self, c):
        """A program that takes Steam's addresses and writes them down, as Steam's own handler would
        show its keyboard."""
        record = os.path.join(c.home, "steam.txt")
        install_recording_handler(os.path.join(c.home, "data"), os.path.join(c.home, "config"), "steam-test",
                                  ("steam",), record)

        def asked():
            try:
                with open(record) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []
        return asked

    def test_full_screen_from_the_start_and_the_desktop_state_kept(self):
        path = os.path.join(self.home, STATE)
        os.makedirs(os.path.dirname(path))
        for env in ({"XDG_CURRENT_DESKTOP": "gamescope"}, {"SteamDeck": "1"}, {"SteamGamepadUI": "1"}):
            with self.subTest(env=env):
                with open(path, "w") as f:
                    f.write(SAVED)
                c = self.client(env={**CLEAN_DESKTOP, **env}).start()
                c.wait_event(GAME_LOADED)
                self.settle(c, lambda g: g["fullscreen"], "full screen at start")
                self.assertEqual(c.close(), 0)
                with open(path) as f:
                    self.assertEqual(f.read(), SAVED)  # the desktop's state, untouched
        # back on the desktop: the window as it was kept
        c = self.client(env=CLEAN_DESKTOP).start()
        c.wait_event(GAME_LOADED)
        self.settle(c, lambda g: (g["width"], g["height"]) == (900, 650), "the desktop's size")
        self.assertFalse(self.geometry(c)["fullscreen"])

    def test_the_players_touch_on_a_text_field_raises_the_keyboard(self):
        c = self.client(env={**CLEAN_DESKTOP, "XDG_CURRENT_DESKTOP": "gamescope"})
        asked = self.install_steam(c)
        c.start()
        c.wait_event(GAME_LOADED)
        wait_for(lambda: c.js("document.activeElement.id") == "texto", 10, "the page's own focus")
        c.click("#marca")  # not a text field
        time.sleep(1.0)
        self.assertEqual(asked(), [])  # neither the page's own focus nor the checkbox asked
        c.click("#nome")
        wait_for(lambda: asked() == ["steam://open/keyboard"], 10, lambda: f"the keyboard; asked {asked()}")
        time.sleep(1.5)
        self.assertEqual(asked(), ["steam://open/keyboard"])  # once for one touch
        c.js("document.getElementById('texto').focus(); 0")  # the page again, after the touch's second
        time.sleep(1.0)
        self.assertEqual(len(asked()), 1)
        self.assertEqual(c.close(), 0)

    def test_the_keyboard_only_in_game_mode_and_nothing_without_steam(self):
        c = self.client(env=CLEAN_DESKTOP)
        asked = self.install_steam(c)
        c.start()
        c.wait_event(GAME_LOADED)
        c.click("#nome")
        time.sleep(1.5)
        self.assertEqual(asked(), [])
        self.assertEqual(c.close(), 0)
        # game mode where nothing takes Steam's addresses: the field is typed into as ever
        c = self.client(env={**CLEAN_DESKTOP, "XDG_CURRENT_DESKTOP": "gamescope"}).start()
        c.wait_event(GAME_LOADED)
        wait_for(lambda: c.js("document.activeElement.id") == "texto", 10, "the page's own focus")
        c.click("#nome")
        subprocess.run(["xdotool", "type", "--delay", "50", "ola"], capture_output=True)
        wait_for(lambda: c.js("document.getElementById('nome').value") == "ola", 10, "the typed text")
        self.assertEqual(c.close(), 0)


class TextScaling(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": page("<h1 id=game>Jogo</h1>")})
        self.sessions = []

    def tearDown(self):
        for c in self.clients:
            c.kill()
        for s in self.sessions:
            s.stop()
        super().tearDown()

    def zoom(self, c):
        """The page's zoom as the page measures it: the window's width over its width in CSS pixels."""
        width = json.loads(c._ask("!geometry"))["width"]
        inner = c.js("window.innerWidth")
        return round(width / inner, 2), c.js("window.devicePixelRatio")

    def start(self, home, env=None, factor=None):
        os.makedirs(home)
        session = Session(home)
        self.sessions.append(session)
        if factor is not None:
            session.gsettings("set", INTERFACE, "text-scaling-factor", str(factor))
        c = self.client(home=home, env={"DBUS_SESSION_BUS_ADDRESS": session.address, **(env or {})}).start()
        c.wait_event(GAME_LOADED)
        return c, session

    def test_gnome_text_scaling_at_start_and_when_it_changes(self):
        c, session = self.start(os.path.join(self.home, "gnome"), factor=1.25)
        wait_for(lambda: self.zoom(c)[0] == 1.25, 10, lambda: f"zoom 1.25 at start; {self.zoom(c)}")
        measured = {1.25: self.zoom(c)}
        for factor, zoom in ((1.5, 1.5), (2.5, 2.0), (0.75, 1.0), (2.0, 2.0)):
            session.gsettings("set", INTERFACE, "text-scaling-factor", str(factor))
            wait_for(lambda: self.zoom(c)[0] == zoom, 10, lambda: f"zoom {zoom} for {factor}; {self.zoom(c)}")
            measured[factor] = self.zoom(c)
        seen = len(c.events())
        c.js("location.reload(); 0")  # the zoom stays with the game's next page
        c.wait_event(r"^committed " + GAME + "/jogar/$", after=seen)
        c.wait_event(GAME_LOADED, after=seen)
        self.assertEqual(self.zoom(c)[0], 2.0)
        session.gsettings("reset", INTERFACE, "text-scaling-factor")
        wait_for(lambda: self.zoom(c)[0] == 1.0, 10, lambda: f"zoom 1 once reset; {self.zoom(c)}")
        measured["reset"] = self.zoom(c)
        self.assertEqual(c.close(), 0)
        print(f"\nzoom measured (window width / innerWidth, devicePixelRatio) by factor: {measured}")

    def test_xft_dpi_where_gnome_says_nothing(self):
        measured = {}
        for dpi, zoom in ((144, 1.5), (288, 2.0), (72, 1.0)):
            with self.subTest(dpi=dpi):
                resources = os.path.join(self.home, f"xresources-{dpi}")
                with open(resources, "w") as f:
                    f.write(f"Xft.dpi: {dpi}\n")
                # the X resources this client reads besides the display's own (which stay as they are)
                c, _ = self.start(os.path.join(self.home, f"xft-{dpi}"), env={"XENVIRONMENT": resources})
                wait_for(lambda: self.zoom(c)[0] == zoom, 10, lambda: f"zoom {zoom} for {dpi} dpi; {self.zoom(c)}")
                measured[dpi] = self.zoom(c)
                self.assertEqual(c.close(), 0)
        print(f"\nzoom measured by Xft.dpi: {measured}")


if __name__ == "__main__":
    unittest.main()
