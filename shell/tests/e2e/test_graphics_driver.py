"""A graphics driver that fails, really failing in this test world: Mesa told to use a driver that
is not there, one without GLES 2, one the page's sandbox cannot reach, no EGL at all. The client
notices before or while the game loads, goes on by itself on the engine's safest path where that
path draws, remembers the driver, and tells the player where no path draws (then status 1) instead
of a blank window or page processes started without end."""
import glob
import json
import os
import shutil
import subprocess

from harness import ClientTest, GAME, GAME_PORT, page, wait_for

GREEN = "12AB34"
GAME_PAGE = page(f"""<style>html, body {{ margin: 0; height: 100%; background: #{GREEN} }}</style>
<h1 id=game>Jogo</h1><canvas id=c width=64 height=64></canvas>
<script>var gl = document.getElementById("c").getContext("webgl");
if (gl) {{ gl.clearColor(0, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); }}</script>""")
SAFE_VARIABLES = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                  "WEBKIT_SKIA_ENABLE_CPU_RENDERING")
NO_EGL = {"LIBGL_DRIVERS_PATH": "/nonexistent", "__EGL_VENDOR_LIBRARY_DIRS": "/nonexistent"}


class GraphicsDriver(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": GAME_PAGE})

    def shows_the_game(self, c):
        """The window's middle has the game page's colour, read from the X server."""
        def colour():
            shot = os.path.join(self.home, "shot.png")
            subprocess.run(["import", "-window", c.window_id(), shot], capture_output=True)
            out = subprocess.run(["convert", shot, "-crop", "1x1+400+300", "txt:-"], capture_output=True,
                                 text=True).stdout
            return GREEN in out
        wait_for(colour, 15, "the game's colour in the window")

    def state_file(self):
        return glob.glob(os.path.join(self.home, "config", "*", ".drawing-state.json"))

    def aborted_processes(self, c):
        return c.stderr_text().count("Aborting...")

    def told_no_drawing(self, c):
        _, line = c.wait_event(r"^dialog Duvarel\|", timeout=20)
        self.assertIn("driver de video", line)
        self.assertIn("the graphics driver cannot draw the game", c.stderr_text())
        self.assertEqual(c.windows(), [c.windows()[0]])  # the notice alone: the blank window is gone
        subprocess.run(["xdotool", "windowactivate", "--sync", c.windows()[0]], capture_output=True)
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        self.assertEqual(c.proc.wait(15), 1)

    def test_a_driver_without_gles2_starts_on_the_safe_path(self):
        # on the fast path this driver leaves the window blank (the page's compositing has no context)
        c = self.client(env={"MESA_GLES_VERSION_OVERRIDE": "1.0"}).start()
        c.wait_event(r"^drawing safe$")
        c.wait_uri(GAME + "/jogar/")
        self.shows_the_game(c)
        with open(f"/proc/{c.game_process()}/environ", "rb") as f:
            environ = f.read().split(b"\0")
        for variable in SAFE_VARIABLES:
            self.assertIn(variable.encode() + b"=1", environ)

    def test_where_no_path_draws_the_player_is_told(self):
        for name, env in (("a Gallium driver that is not there (the engine aborts the client)",
                           {"GALLIUM_DRIVER": "nonexistent"}),
                          ("no EGL at all", NO_EGL)):
            with self.subTest(name):
                home = os.path.join(self.home, name.split()[1])
                c = self.client(home=home, env=env).start()
                self.told_no_drawing(c)
                # the page's processes were started again a bounded number of times, not ten a second
                self.assertLessEqual(self.aborted_processes(c), 6)

    def test_a_driver_the_sandbox_cannot_reach_falls_back_and_is_remembered(self):
        # The driver in a folder of the player's own: the client's process loads it, the page's
        # sandboxed process cannot, and ends at once each time.
        drivers = os.path.join(self.home, "dri")
        os.makedirs(drivers)
        shutil.copy("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", drivers)
        c = self.client(env={"LIBGL_DRIVERS_PATH": drivers}).start()
        c.wait_event(r"^drawing fast$")
        c.wait_event(r"^drawing-fallback$")
        c.wait_event(r"^drawing safe$")  # started again by itself (the safe path needs the same driver)
        self.told_no_drawing(c)
        [state] = self.state_file()
        remembered = json.load(open(state))
        self.assertTrue(remembered["renderer"])

        # The same driver from its own folder: the remembered path, and the game on screen.
        c = self.client().start()
        c.wait_event(r"^drawing safe$")
        self.shows_the_game(c)
        c.kill()

        # An updated driver gets the fast path again.
        remembered["version"] += " (before an update)"
        with open(state, "w") as f:
            json.dump(remembered, f)
        c = self.client().start()
        c.wait_event(r"^drawing fast$")
        c.wait_event(r"^frame-shown$")
        self.shows_the_game(c)

    def test_the_player_can_ask_for_the_safe_path(self):
        c = self.client(env={"DUVAREL_SAFE_DRAWING": "1"}).start()
        c.wait_event(r"^drawing safe$")
        self.shows_the_game(c)
        self.assertEqual(self.state_file(), [])  # asked for, not remembered


if __name__ == "__main__":
    import unittest
    unittest.main()
