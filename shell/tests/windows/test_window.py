"""The Windows client's window under wine: real Win32 (wine's X11 driver, openbox) around the
stand-in web view, which emits the engine's events the tests write to it."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

import wine
from wine import StandIn, WineTest, geometry, main_window, screen_size, wait_for

STATE_FILE = ".window-state.json"
WIDTH, HEIGHT, MIN_WIDTH, MIN_HEIGHT = 1280, 800, 800, 600  # the fixture's configuration
BURST_TEXT = ("duvarel: addresses the page asked to open without the player's action were dropped "
              "(one every 2 s at most)")


def unix_to_wine(path):
    return "Z:" + path.replace("/", "\\")


class WindowTest(WineTest):
    def start(self, errors=None, **env):
        client = StandIn(self.prefix, env=env, errors=errors)
        self.addCleanup(client.close)
        client.expect("ready")
        return client, client.window()

    def register_browser(self):
        """show_arguments.exe as the prefix's default browser (wine's classes root reads the
        machine's classes only)."""
        handler = f'"{unix_to_wine(wine.SHOW_ARGUMENTS)}" "%1"'
        for scheme in ("http", "https"):
            self.prefix.reg_add(rf"HKLM\Software\Classes\{scheme}\shell\open\command", "", handler)

    def state(self, appdata):
        with open(os.path.join(appdata, wine.IDENTIFIER, STATE_FILE), encoding="utf-8") as f:
            return json.load(f)["main"]

    def test_configured_window_title_size_and_minimum(self):
        client, window = self.start()
        self.assertEqual(subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                        text=True).stdout.strip(), "Duvarel")
        x, y, width, height = geometry(window)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        screen_width, _ = screen_size()
        self.assertEqual(x, (screen_width - WIDTH) // 2)  # centred (across: the frame is above)
        # dragged smaller than the minimum: the window keeps the minimum
        subprocess.run(["xdotool", "windowsize", window, "300", "200"], check=True)
        time.sleep(1)
        self.assertEqual(client.close(), 0)  # closing the window ends the process with 0
        saved = self.state(self.prefix.appdata())
        self.assertEqual((saved["width"], saved["height"]), (MIN_WIDTH, MIN_HEIGHT))

    def test_a_second_start_opens_no_second_window(self):
        client, window = self.start()
        second = self.prefix.run(wine.STAND_IN, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assertNotIn("ready", second.stdout)  # it made no window of its own
        self.assertEqual(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Duvarel$"],
                                        capture_output=True, text=True).stdout.split(), [window])
        self.assertIsNone(client.proc.poll())

    def test_alt_enter_and_f11_toggle_borderless_full_screen(self):
        client, window = self.start()
        before = geometry(window)
        screen_width, screen_height = screen_size()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        for key in ("alt+Return", "F11"):
            subprocess.run(["xdotool", "key", key], check=True)
            wait_for(lambda: geometry(main_window()) == (0, 0, screen_width, screen_height),
                     what=f"full screen after {key}")
            subprocess.run(["xdotool", "key", key], check=True)
            wait_for(lambda: geometry(main_window())[2:] == before[2:], what=f"the window back after {key}")
        # a key that toggles nothing leaves the window as it is
        subprocess.run(["xdotool", "key", "F5"], check=True)
        time.sleep(0.5)
        self.assertEqual(geometry(main_window())[2:], before[2:])

    def test_esc_stays_with_the_game_in_its_full_screen(self):
        client, window = self.start()
        before = geometry(window)
        screen_width, screen_height = screen_size()
        client.send("page-fullscreen on")  # the page's own: the window takes the screen with it
        wait_for(lambda: geometry(main_window()) == (0, 0, screen_width, screen_height), what="the page's full screen")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        # a short Esc is the page's, as key events the client hands it; full screen stays
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        self.assertIn("'keydown', {key: 'Escape', code: 'Escape', keyCode: 27", client.expect("script "))
        self.assertIn("'keyup', {key: 'Escape'", client.expect("script "))
        time.sleep(2)
        self.assertEqual(geometry(main_window()), (0, 0, screen_width, screen_height))
        # held, it leaves: the page is asked to, and its leaving takes the window back
        subprocess.run(["xdotool", "keydown", "Escape"], check=True)
        self.assertIn("'keydown'", client.expect("script "))
        self.assertEqual(client.expect("script document.exitFullscreen", timeout=5),
                         "script document.exitFullscreen && document.exitFullscreen()")
        subprocess.run(["xdotool", "keyup", "Escape"], check=True)
        client.send("page-fullscreen off")
        time.sleep(0.5)
        while not client.lines.empty():  # the held key's repeats and its release
            client.seen.append(client.lines.get())
        wait_for(lambda: geometry(main_window())[2:] == before[2:], what="the window back")
        # in the window's own full screen Esc is no business of the client's
        subprocess.run(["xdotool", "key", "F11"], check=True)
        wait_for(lambda: geometry(main_window()) == (0, 0, screen_width, screen_height), what="F11's full screen")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        with self.assertRaises(AssertionError):
            client.expect("script ", timeout=1.5)
        self.assertEqual(geometry(main_window()), (0, 0, screen_width, screen_height))

    def test_full_screen_keeps_the_display_on(self):
        # what the client asks of the system, as wine's own log says it (the flags of
        # SetThreadExecutionState: ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED, then
        # ES_CONTINUOUS alone)
        log = os.path.join(self.prefix.user, "wine-log.txt")
        saved = os.path.join(self.prefix.appdata(), wine.IDENTIFIER, STATE_FILE)
        if os.path.exists(saved):
            os.remove(saved)  # an earlier test's window may have closed in full screen
        client, window = self.start(errors=log, WINEDEBUG="warn+ntdll")

        def asked():
            with open(log, errors="replace") as f:
                return re.findall(r"NtSetThreadExecutionState \((0x[0-9a-f]+)", f.read())
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        time.sleep(1)
        self.assertEqual(asked(), [])  # a window on the desktop: the system decides
        subprocess.run(["xdotool", "key", "F11"], check=True)
        wait_for(lambda: asked() == ["0x80000003"], what=lambda: f"the display kept on: {asked()}")
        subprocess.run(["xdotool", "key", "F11"], check=True)
        wait_for(lambda: asked() == ["0x80000003", "0x80000000"], what=lambda: f"let go: {asked()}")
        subprocess.run(["xdotool", "key", "F11"], check=True)
        wait_for(lambda: len(asked()) == 3, what=lambda: f"kept on again: {asked()}")
        client.send("minimize")  # wine's window manager side minimizes no borderless window
        wait_for(lambda: asked()[3:] == ["0x80000000"], what=lambda: f"let go when minimized: {asked()}")
        client.send("restore")
        wait_for(lambda: asked()[4:] == ["0x80000003"], what=lambda: f"kept on when shown: {asked()}")
        self.assertEqual(client.close(), 0)
        self.assertEqual(asked()[-1], "0x80000000")  # and let go as the window goes

    def test_support_line_and_the_gamepads_asked_for_at_start(self):
        # the line names the stand-in, never WebView2; the window asks Raw Input for joysticks,
        # gamepads and multi-axis controllers with their arrivals and departures (RIDEV_DEVNOTIFY),
        # as wine's own log of the call says
        log = os.path.join(self.prefix.user, "wine-log-start.txt")
        drawing = os.path.join(self.prefix.appdata(), wine.IDENTIFIER, ".drawing-state.json")
        if os.path.exists(drawing):
            os.remove(drawing)  # an earlier test's GPU turned off: the line would say so
        client, window = self.start(errors=log, WINEDEBUG="trace+rawinput")
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        own = "stand-in view's own"
        self.assertIn(f"recursos da página: stand-in view (tests, no engine); threads {own}; media {own}; "
                      f"WebGL in workers {own}; storage estimate {own}; WebRTC {own}; WebGPU {own}\n", text)
        self.assertNotIn("WebView2", text)
        asked = re.findall(r"RegisterRawInputDevices device \d+: page (0x[0-9a-f]+), usage (0x[0-9a-f]+), "
                           r"flags (0x[0-9a-f]+), target (0x[0-9a-f]+)", text)
        self.assertEqual([a[:3] for a in asked], [("0x1", u, "0x2000") for u in ("0x4", "0x5", "0x8")])
        self.assertEqual(len({a[3] for a in asked}), 1)  # the one window, never none (the focus's)
        self.assertNotEqual(asked[0][3], "(nil)")
        self.assertEqual(client.close(), 0)

    def test_state_round_trip_in_a_folder_named_joao(self):
        # the roaming application-data folder under a profile folder with a non-ASCII name
        roaming = os.path.join(self.prefix.dir, "drive_c", "users", "João", "AppData", "Roaming")
        os.makedirs(roaming)
        shell_folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer"
        self.prefix.reg_add(shell_folders + r"\User Shell Folders", "AppData",
                            r"C:\users\João\AppData\Roaming", "REG_EXPAND_SZ")
        self.prefix.reg_add(shell_folders + r"\Shell Folders", "AppData", r"C:\users\João\AppData\Roaming")
        try:
            client, window = self.start()
            subprocess.run(["xdotool", "windowsize", window, "1000", "700"], check=True)
            subprocess.run(["xdotool", "windowmove", window, "40", "60"], check=True)
            wait_for(lambda: geometry(window)[2:] == (1000, 700), what="the resized window")
            time.sleep(1)
            self.assertEqual(client.close(), 0)
            saved = self.state(roaming)
            self.assertEqual((saved["width"], saved["height"]), (1000, 700))
            self.assertFalse(saved["maximized"] or saved["fullscreen"])

            # back where it was, through the real placement calls
            client, window = self.start()
            x, y, width, height = geometry(window)
            self.assertEqual((width, height), (1000, 700))
            self.assertEqual(self.state(roaming), saved)  # unchanged by the restore itself
            self.assertEqual(client.close(), 0)
            resaved = self.state(roaming)
            self.assertEqual((resaved["x"], resaved["y"]), (saved["x"], saved["y"]))
        finally:
            subprocess.run(["wine", "reg", "delete", shell_folders + r"\User Shell Folders", "/v", "AppData",
                            "/f"], env=self.prefix.env, capture_output=True)

    def test_navigation_rules_links_and_load_failures(self):
        record = os.path.join(self.prefix.dir, "link.txt")
        self.register_browser()
        client, _ = self.start(DUVAREL_ARGUMENTS_FILE=unix_to_wine(record))
        # the start page, from the embedded files, with its policy
        self.assertIn("local 200 text/html; charset=utf-8 csp", client.seen)

        def handed_over():
            if not os.path.exists(record):
                return None
            with open(record, "rb") as f:
                text = f.read().decode()
            os.remove(record)
            return text.rstrip("\0")

        cases = [
            ("navigate https://example.com/fora", "cancelled https://example.com/fora", "https://example.com/fora"),
            # the player's: past the bound on unprompted ones
            ("user-navigate http://localhost:48443/jogar/", "cancelled", "http://localhost:48443/jogar/"),
            ("navigate https://localhost:48443/jogar/x", "shown https://localhost:48443/jogar/x", None),
            ("user-navigate https://localhost:48443/fora/", "cancelled", "https://localhost:48443/fora/"),
            ("user-new-window https://example.com/nova", "no-window", "https://example.com/nova"),
            ("navigate file:///C:/windows/win.ini", "cancelled", None),
            ("new-window javascript:alert(1)", "no-window", None),
        ]
        for command, answer, opened in cases:
            with self.subTest(command=command):
                client.send(command)
                client.expect(answer)
                if opened:
                    self.assertEqual(wait_for(handed_over, what=f"the handler given {opened}"), opened)
                else:
                    time.sleep(0.5)
                    self.assertIsNone(handed_over())

        for status, page in ((12, "?erro=1"), (7, "?erro=1"), (13, "?erro=1"), (2, "?erro=certificado"),
                             (16, "?erro=resposta")):
            with self.subTest(status=status):
                client.send(f"fail {status}")
                self.assertEqual(client.expect("navigate "), f"navigate duvarel://localhost/index.html{page}")
        client.send("fail 14")  # cancelled: the window stays where it is
        client.send("process-failed")
        self.assertEqual(client.expect("navigate "), "navigate duvarel://localhost/index.html?erro=1")

    def test_gpu_process_ends_are_recovered_then_the_gpu_is_turned_off_and_remembered(self):
        client, _ = self.start()
        self.assertNotIn("--disable-gpu", next(l for l in client.seen if l.startswith("browser-arguments")))
        for _ in range(2):
            client.send("gpu-process-failed")
            self.assertEqual(client.expect("navigate "), "navigate duvarel://localhost/index.html?erro=1")
        client.send("gpu-process-failed")  # the third in this run: the client starts again, GPU off
        self.assertEqual(client.proc.wait(timeout=20), 0)
        state = os.path.join(self.prefix.appdata(), wine.IDENTIFIER, ".drawing-state.json")
        with open(state, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["path"], "safe")
        # The client it started (not this test's to talk to) is closed as a player closes it; a
        # later start finds what was remembered.
        started = wait_for(lambda: main_window(), 30, "the client started again")
        subprocess.run(["xdotool", "windowactivate", "--sync", started, "key", "alt+F4"], capture_output=True)
        wait_for(lambda: not main_window(), 20, "the started client closed")
        errors = os.path.join(self.prefix.user, "wine-log-gpu.txt")
        again, _ = self.start(errors=errors)
        self.assertIn("--disable-gpu", next(l for l in again.seen if l.startswith("browser-arguments")))
        with open(errors, encoding="utf-8", errors="replace") as f:  # and the support line says so
            self.assertRegex(f.read(), r"(?m)^recursos da página: .*; WebGPU stand-in view's own; GPU off$")

    def test_hand_overs_are_bounded_without_the_player(self):
        log = os.path.join(self.prefix.dir, "opened.txt")
        errors = os.path.join(self.prefix.dir, "errors.txt")
        self.register_browser()
        client, _ = self.start(errors=errors, DUVAREL_ARGUMENTS_LOG=unix_to_wine(log))

        def opened():
            if not os.path.exists(log):
                return []
            with open(log, "rb") as f:
                return [line.rstrip("\0") for line in f.read().decode().splitlines()]

        def settled(count):
            """The addresses opened once `count` have been, and nothing more came a moment later."""
            wait_for(lambda: len(opened()) >= count, what=f"{count} addresses opened")
            time.sleep(1.5)
            return opened()

        def burst_lines():
            with open(errors, encoding="utf-8", errors="replace") as f:
                return f.read().count(BURST_TEXT)

        # A page's flood of new windows and location changes, without the player: the first opens,
        # then at most one every 2 s while it goes on, and the burst is told once.
        flood = [f"new-window https://example.com/janela/{i}" if i % 2 else
                 f"navigate https://example.com/pagina/{i}" for i in range(40)]
        began = time.monotonic()
        client.send("\n".join(flood))
        client.expect("no-window https://example.com/janela/39")
        took = time.monotonic() - began
        first = settled(1)
        self.assertEqual(first[0], "https://example.com/pagina/0")
        self.assertLessEqual(len(first), int(took // 2) + 1, f"{len(first)} opened in {took:.1f} s")
        self.assertEqual(burst_lines(), 1)

        # Once the page may have its next one: its addresses on the player's own machine or network
        # stay closed (and take no turn), a web address opens.
        time.sleep(2.5)
        local = ["http://127.0.0.1:8080/", "http://[::1]:3000/admin", "http://192.168.0.1/",
                 "https://roteador.local/", "http://10.0.0.138/cgi-bin/reset", "http://impressora/"]
        client.send("\n".join([f"navigate {address}" for address in local[:3]] +
                              [f"new-window {address}" for address in local[3:]] +
                              ["new-window https://example.com/depois"]))
        client.expect("no-window https://example.com/depois")
        self.assertEqual(settled(len(first) + 1)[len(first):], ["https://example.com/depois"])

        # The player's own requests: not bounded in rate, local addresses too, each address once
        # within a few seconds.
        public = [f"https://example.com/clique/{i}" for i in range(6)]
        asked = ([f"user-navigate {address}" for address in local[:3]] +
                 [f"user-new-window {address}" for address in local[3:] + public] +
                 [f"user-navigate {local[0]}", f"user-new-window {public[0]}",  # again: not opened again
                  "user-navigate https://example.com/fim"])
        before = len(first) + 1
        client.send("\n".join(asked))
        client.expect("cancelled https://example.com/fim")
        after = settled(before + len(local) + len(public) + 1)[before:]
        self.assertEqual(sorted(after), sorted(local + public + ["https://example.com/fim"]))
        self.assertEqual(burst_lines(), 1)


class GamepadTest(WineTest):
    """A gamepad through the system's HID stack: a test HID driver (test_pad_driver.c) whose
    reports the test writes, read by the client from Raw Input. Its own prefix: the driver stays."""

    def send(self, report):
        done = wait_for(lambda: (lambda r: r if r.returncode == 0 else None)(
            self.prefix.run(wine.TEST_PAD, "send", report)), 30, f"the pad taking {report}")
        self.assertEqual(done.stdout.strip(), "sent")

    def test_a_gamepads_play_keeps_the_display_on_for_the_bound_after_the_last(self):
        installed = self.prefix.run(wine.TEST_PAD, "install", unix_to_wine(wine.TEST_PAD_DRIVER))
        self.assertEqual(installed.stdout.strip(), "installed", installed.stdout + installed.stderr)
        self.prefix.restart()
        log = os.path.join(self.prefix.user, "wine-log-pad.txt")
        client = StandIn(self.prefix, env={"WINEDEBUG": "warn+ntdll", "DUVAREL_TEST_GAMEPAD_IDLE_MS": "6000"},
                         errors=log)
        self.addCleanup(client.close)
        client.expect("ready")
        window = client.window()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)  # Raw Input goes to the front

        def asked():
            with open(log, errors="replace") as f:
                return re.findall(r"NtSetThreadExecutionState \((0x[0-9a-f]+)", f.read())
        # the pad at rest, polled five times a second, then a stick drifting near its rest: no play
        self.send("00088a80")
        time.sleep(2)
        self.assertEqual(asked(), [])
        self.send("01088a80")  # button 1
        wait_for(lambda: asked() == ["0x80000003"], what=lambda: f"the display kept on: {asked()}")
        time.sleep(1)
        self.send("00088a80")  # let go: no play
        self.send("00028a80")  # the d-pad pushed: the bound (6 s) counts from now
        pushed = time.monotonic()
        time.sleep(3)
        self.assertEqual(asked(), ["0x80000003"])
        # held, the pad repeating its report: no new play, so the display is let go
        wait_for(lambda: asked() == ["0x80000003", "0x80000000"], 20, lambda: f"let go: {asked()}")
        self.assertGreaterEqual(time.monotonic() - pushed, 5)
        self.assertEqual(client.close(), 0)


class MissingEngineTest(WineTest):
    """Wine has no WebView2 runtime: the shipped client says so and ends with 1, with its loader
    beside it and without."""

    def test_message_and_exit_status(self):
        alone = os.path.join(tempfile.mkdtemp(prefix="duvarel-alone-"), "duvarel.exe")
        shutil.copy(wine.CLIENT, alone)
        for program, reason in ((wine.CLIENT, "no WebView2 runtime is installed"),
                                (alone, "WebView2Loader.dll: ")):
            with self.subTest(program=program):
                proc = subprocess.Popen(["wine", program], env=self.prefix.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    box = wait_for(lambda: main_window("Duvarel"), what="the message box")

                    def answered():  # Enter on the box once it takes keys (a busy machine maps it late)
                        subprocess.run(["xdotool", "windowactivate", box], check=False, capture_output=True)
                        subprocess.run(["xdotool", "key", "Return"], check=True)
                        try:
                            return proc.wait(timeout=1) is not None
                        except subprocess.TimeoutExpired:
                            return False
                    wait_for(answered, timeout=30, what="the message box answered")
                    self.assertEqual(proc.wait(timeout=20), 1)
                    self.assertIn("erro ao iniciar o cliente Duvarel: " + reason, proc.stderr.read())
                finally:
                    if proc.poll() is None:
                        proc.kill()
                    proc.communicate()
