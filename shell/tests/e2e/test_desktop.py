"""The client as a desktop program: its window state under the shipped settings, signals, a
second start, a display without a window manager, Wayland, the renderer, the page language,
outside links without a browser, and F11."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

from harness import ClientTest, GAME, GAME_PORT, page, wait_for

STATE = os.path.join("config", "com.duvarel.desktop", ".window-state.json")
GAME_LOADED = r"^finished " + GAME + "/jogar/$"
SHIPPED_CLIENT = os.environ.get("DUVAREL_NO_UPDATE_CLIENT", "")  # built with startMaximized as shipped


def engine_fallback_in_children(pid):
    """Whether a process the client started (the engine's own) was given the DMA-BUF fallback."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass
    found, todo = False, [pid]
    while todo:
        parent = todo.pop()
        for kid in [k for k, p in parents.items() if p == parent]:
            try:
                with open(f"/proc/{kid}/environ", "rb") as f:
                    found |= b"WEBKIT_DISABLE_DMABUF_RENDERER=1" in f.read().split(b"\0")
            except OSError:
                pass
            todo.append(kid)
    return found


def state(**kw):
    s = {"width": 900, "height": 650, "x": 210, "y": 160, "prev_x": 210, "prev_y": 160,
         "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    s.update(kw)
    return json.dumps({"main": s}, indent=2)


class Desktop(ClientTest):
    def setUp(self):
        super().setUp()
        self.game = self.server(GAME_PORT, {"/jogar/": page(
            "<h1 id=game>Jogo</h1><a id=out href='https://localhost:48446/shop'>shop</a>")})
        self.path = os.path.join(self.home, STATE)

    def write_state(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(text)

    def saved(self):
        with open(self.path) as f:
            return json.load(f)["main"]

    def geometry(self, c):
        return json.loads(c._ask("!geometry"))

    def settle(self, c, predicate, what, timeout=10):
        def check():
            g = self.geometry(c)
            return g if predicate(g) else None
        return wait_for(check, timeout, lambda: f"{what}; window: {self.geometry(c)}")

    # ---- window state ------------------------------------------------------------------------
    def test_unmaximized_record_comes_back_unmaximized_under_the_shipped_setting(self):
        if not SHIPPED_CLIENT:
            self.skipTest("DUVAREL_NO_UPDATE_CLIENT is not set")
        c = self.client(binary=SHIPPED_CLIENT).start()  # no record: opens maximized, as shipped
        c.wait_event(r"^ready$")
        self.settle(c, lambda g: g["maximized"], "maximized at the first start")
        self.assertEqual(c.close(), 0)
        self.write_state(state())
        c = self.client(binary=SHIPPED_CLIENT).start()
        c.wait_event(r"^ready$")
        g = self.settle(c, lambda g: g["width"] == 900 and g["height"] == 650, "the remembered size")
        time.sleep(1.0)
        g = self.geometry(c)
        self.assertFalse(g["maximized"], g)
        self.assertEqual((g["x"], g["y"]), (210, 160))

    def test_a_folder_where_the_state_file_goes(self):
        os.makedirs(self.path)
        c = self.client().start()
        c.wait_event(GAME_LOADED)
        self.assertEqual(c.close(), 0)
        self.assertTrue(os.path.isdir(self.path))

    def test_session_end_signals_save_and_exit_0(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                c = self.client().start()
                c.wait_event(GAME_LOADED)
                wid = c.window_id()
                time.sleep(0.5)
                subprocess.run(["xdotool", "windowsize", "--sync", wid, "840", "620"])
                subprocess.run(["xdotool", "windowmove", "--sync", wid, "300", "200"])
                g = self.settle(c, lambda g: g["width"] == 840 and g["x"] > 250, "the move")
                time.sleep(0.5)
                c.proc.send_signal(number)
                self.assertEqual(c.proc.wait(15), 0)
                s = self.saved()
                self.assertEqual((s["width"], s["height"], s["x"], s["y"]), (840, 620, g["x"], g["y"]))

    # ---- one client per session ----------------------------------------------------------------
    def test_second_start_raises_the_first_and_ends(self):
        first = self.client().start()
        first.wait_event(GAME_LOADED)
        wid = first.window_id()
        subprocess.run(["xdotool", "windowminimize", "--sync", wid])
        second = self.client().start()
        self.assertEqual(second.proc.wait(15), 0)
        wait_for(lambda: subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                                        text=True).stdout.strip() == wid, 10, "the first window raised")
        self.assertEqual(len(first.windows()), 1)
        self.assertIsNone(first.proc.poll())
        self.assertEqual(first.close(), 0)

    # ---- without a window manager -----------------------------------------------------------------
    def test_restored_window_is_fitted_without_a_window_manager(self):
        # Xvfb takes a free display number itself (other test files run their own displays meanwhile)
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-noreset"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(xvfb.kill)
        n = int(xvfb.stdout.readline())
        # one corner on the screen: pulled onto it (the unit tests hold the other fitting cases)
        self.write_state(state(x=1500, y=900, prev_x=1500, prev_y=900))
        c = self.client(env={"DISPLAY": f":{n}"}).start()
        c.wait_event(r"^ready$")
        self.settle(c, lambda g: (g["x"], g["y"], g["width"], g["height"]) == (700, 350, 900, 650),
                    "the window fitted to the screen")
        c.kill()

    # ---- a small screen ---------------------------------------------------------------------------
    def test_maximized_window_shows_the_whole_page_on_a_1024x600_screen(self):
        if not SHIPPED_CLIENT:
            self.skipTest("DUVAREL_NO_UPDATE_CLIENT is not set")
        for n in range(160, 190):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                break
        # -noreset: the poll for openbox below must not be the last client that makes the server reset
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1024x600x24", "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(xvfb.kill)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, "the small display")
        env = dict(os.environ, DISPLAY=f":{n}")
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(wm.kill)
        wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                                       capture_output=True, text=True).stdout, 10, "openbox")
        c = self.client(binary=SHIPPED_CLIENT, env={"DISPLAY": f":{n}"}).start()  # opens maximized, as shipped
        c.wait_event(GAME_LOADED)
        self.settle(c, lambda g: g["maximized"], "maximized")
        time.sleep(1.0)

        def client_area():
            wid = wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--pid", str(c.proc.pid), "--name", "^Duvarel$"], env=env,
                capture_output=True, text=True).stdout.split(), 10, "the window")[-1]
            info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True).stdout
            fields = {"Absolute upper-left X": "X", "Absolute upper-left Y": "Y", "Width": "WIDTH",
                      "Height": "HEIGHT"}
            return {fields[k.strip()]: int(v) for k, v in (line.split(":", 1) for line in info.splitlines()
                                                            if ":" in line) if k.strip() in fields}
        a = client_area()
        self.assertLessEqual(a["Y"] + a["HEIGHT"], 600, a)
        self.assertLessEqual(a["X"] + a["WIDTH"], 1024, a)
        self.assertGreater(a["Y"], 0, a)  # the title bar is on the screen too
        # the page has the whole client area: its bottom is on the screen
        self.assertEqual(c.js("window.innerHeight"), a["HEIGHT"])

    # ---- Wayland ------------------------------------------------------------------------------
    def test_wayland_keeps_the_position_from_x11(self):
        if not shutil.which("weston"):
            self.skipTest("weston is not installed")
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700)
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=duvarel-test",
                                   "--width=1600", "--height=1000", "--idle-time=0"],
                                  env={**os.environ, "XDG_RUNTIME_DIR": runtime},
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(weston.kill)
        try:
            wait_for(lambda: os.path.exists(os.path.join(runtime, "duvarel-test")), 10, "weston")
        except AssertionError:
            self.skipTest("weston cannot start here")
        self.write_state(state(x=321, y=234, prev_x=321, prev_y=234))
        c = self.client(env={"XDG_RUNTIME_DIR": runtime, "WAYLAND_DISPLAY": "duvarel-test", "DISPLAY": None,
                             "GDK_BACKEND": "wayland"}).start()
        c.wait_event(GAME_LOADED, timeout=30)
        self.settle(c, lambda g: g["width"] == 900 and g["height"] == 650, "the remembered size")
        # the page's process runs in the engine's sandbox on Wayland too
        seen = c.sandboxed_view("/")
        self.assertTrue(seen)
        self.assertTrue(all(own_namespace for own_namespace, _ in seen), seen)
        c.proc.send_signal(signal.SIGTERM)
        self.assertEqual(c.proc.wait(15), 0)
        s = self.saved()
        self.assertEqual((s["x"], s["y"], s["prev_x"], s["prev_y"]), (321, 234, 321, 234))
        self.assertEqual((s["width"], s["height"]), (900, 650))

    # ---- renderer, language, links, keys ------------------------------------------------------
    def test_webgl_with_and_without_the_dmabuf_switch(self):
        # the old name of the switch still works; this world's driver rasterizes in software
        # (llvmpipe), for which the client takes the shared-memory path by itself
        for env in ({}, {"DUVAREL_NO_DMABUF": "1"}, {"DUVAREL_SEM_DMABUF": "1"}):
            with self.subTest(env=env):
                c = self.client(env={"WEBKIT_DISABLE_DMABUF_RENDERER": None, **env}).start()
                c.wait_event(GAME_LOADED)
                self.assertTrue(engine_fallback_in_children(c.proc.pid))
                self.assertEqual(c.js("(function(){var g=document.createElement('canvas').getContext('webgl');"
                                      "if(!g)return 'none';g.clearColor(1,0,0,1);g.clear(g.COLOR_BUFFER_BIT);"
                                      "var p=new Uint8Array(4);g.readPixels(0,0,1,1,g.RGBA,g.UNSIGNED_BYTE,p);"
                                      "return Array.from(p).join(',')})()"), "255,0,0,255")
                c.kill()

    def test_locale_c_gets_portuguese_pages(self):
        c = self.client(env={"LANG": "C.UTF-8", "LC_ALL": "C", "LANGUAGE": None}).start()
        c.wait_event(GAME_LOADED)
        self.assertEqual(c.js("navigator.language"), "pt-BR")
        self.assertTrue(self.game.headers[-1].get("Accept-Language", "").startswith("pt-BR"),
                        self.game.headers[-1])

    def test_no_browser_shows_the_address_to_copy(self):
        c = self.client()
        c.remove_browser()
        c.start()
        c.wait_event(GAME_LOADED)
        c.click("#out")
        _, line = c.wait_event(r"^dialog Duvarel\|", timeout=20)
        self.assertEqual(line, "dialog Duvarel|Nao foi possivel abrir o navegador. Copie o endereco abaixo e "
                               "abra-o no seu navegador.|Copiar|Fechar")
        c.wait_uri(GAME + "/jogar/")  # the game stays

    def test_f11_toggles_full_screen(self):
        c = self.client().start()
        c.wait_event(GAME_LOADED)
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()])
        subprocess.run(["xdotool", "key", "F11"])
        self.settle(c, lambda g: g["fullscreen"], "full screen")
        subprocess.run(["xdotool", "key", "F11"])
        self.settle(c, lambda g: not g["fullscreen"], "windowed again")


if __name__ == "__main__":
    unittest.main()
