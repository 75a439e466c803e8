"""The client's own update flow against a local update server: switched off, silent failures,
the prompt and its answers, the hand-over to the installer, and a failed install."""
import base64
import io
import json
import os
import subprocess
import time
import unittest
import zipfile

from harness import FIXTURE, ClientTest, Server, GAME_PORT, UPDATE_PORT, page, stand_in_installer, wait_for

MANIFEST = "/desktop/latest.json"
PROMPT = ("Uma nova versao do cliente Duvarel esta disponivel (1.2.0).\\n\\nAtualizar agora? "
          "O cliente vai fechar, instalar e abrir de novo.")


class UpdateFlow(ClientTest):
    def setUp(self):
        super().setUp()
        self.game = self.server(GAME_PORT, {"/jogar/": page("<h1 id=game>Jogo</h1>")})
        self.record = os.path.join(self.home, "installer-args.json")

    def package(self, version_signed="1.2.0", corrupt=False, body=None):
        body = body or stand_in_installer(self.record)
        path = os.path.join(self.home, "package.zip")
        with open(path, "wb") as f:
            f.write(body)
        subprocess.run(["minisign", "-S", "-s", f"{FIXTURE}/minisign.key", "-m", path, "-t",
                        f"version:{version_signed}"], check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        if corrupt:
            body = body[:-1] + bytes([body[-1] ^ 1])
        return body, signature

    def update_server(self, manifest=None, status=200, body=None, signature=None):
        if manifest is None:
            body, signature = body or self.package()
            manifest = {"version": "1.2.0", "platforms": {"linux-x86_64": {
                "url": f"https://localhost:{UPDATE_PORT}/package.zip", "signature": signature}}}
        text = manifest if isinstance(manifest, str) else json.dumps(manifest)
        return self.server(UPDATE_PORT, {MANIFEST: (status, {"Content-Type": "application/json"}, text),
                                         "/package.zip": (200, {}, body or b"")})

    def updating_client(self, **kw):
        env = {"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "TMPDIR": self.home}
        env.update(kw.pop("env", {}))
        return self.client(env=env, **kw)

    def dialog_window(self, c):
        return wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Atualizacao do Duvarel$"],
            capture_output=True, text=True).stdout.split(), 15, "the dialog window")[0]

    def buttons(self, c):
        lines = wait_for(lambda: c._ask("!buttons").strip(), 10, "the dialog's buttons").splitlines()
        return {" ".join(l.split()[:-2]): tuple(map(int, l.split()[-2:])) for l in lines}

    def press(self, wid, key):
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
        subprocess.run(["xdotool", "key", key], capture_output=True)

    def no_check(self, c):
        """Updating is switched off: the probe says so at the start, when the check would begin."""
        c.wait_event(r"^update-check switched off$", timeout=30)
        self.assertEqual(c.count_events(r"^dialog "), 0)

    def no_dialog_after_the_check(self, c):
        """The check has ended (the probe logs its end after any dialog it asked for) and showed
        nothing."""
        c.wait_event(r"^update-check ended$", timeout=30)
        self.assertEqual(c.count_events(r"^dialog "), 0)

    # ---- switched off and silent failures ------------------------------------------------------
    def test_switched_off_makes_no_request(self):
        server = self.update_server()
        marker = os.path.join(self.home, "pd")
        os.makedirs(os.path.join(marker, "Duvarel", "desktop-sem-atualizacao"))
        for env in ({"DUVAREL_DESKTOP_SEM_ATUALIZACAO": ""}, {"ProgramData": marker}):
            with self.subTest(env=env):
                c = self.updating_client(env=env).start()
                c.wait_event(r"^finished https://localhost:%d/jogar/$" % GAME_PORT)
                self.no_check(c)
                self.assertEqual(server.requests, [])
                self.assertEqual(c.close(), 0)
        off = os.environ.get("DUVAREL_NO_UPDATE_CLIENT")
        if off:
            c = self.updating_client(binary=off).start()
            c.wait_event(r"^finished https://localhost:%d/jogar/$" % GAME_PORT)
            self.no_check(c)
            self.assertEqual(server.requests, [])

    def test_failures_and_no_update_are_silent(self):
        cases = [("no update", dict(manifest={"version": "1.0.0", "url": "https://x/", "signature": "s"})),
                 ("500", dict(manifest="{}", status=500)),
                 ("broken manifest", dict(manifest='{"version": ')),
                 ("unreachable", None)]
        for name, how in cases:
            with self.subTest(name):
                server = self.update_server(**how) if how else None
                c = self.updating_client().start()
                c.wait_event(r"^ready$")
                if server:
                    wait_for(lambda: MANIFEST in server.requests, 15, "the manifest request")
                self.no_dialog_after_the_check(c)
                self.assertIsNone(c.proc.poll())
                self.assertEqual(c.close(), 0)
                if server:
                    server.stop()

    # ---- the prompt -------------------------------------------------------------------------------
    def test_prompt_declined_with_depois_and_with_escape(self):
        server = self.update_server()
        for how in ("Depois", "Escape"):
            with self.subTest(how):
                c = self.updating_client().start()
                c.wait_event(r"^finished https://localhost:%d/jogar/$" % GAME_PORT)
                _, line = c.wait_event(r"^dialog ")
                self.assertEqual(line, "dialog Atualizacao do Duvarel|" + PROMPT + "|Atualizar agora|Depois")
                wid = self.dialog_window(c)
                # the game stays usable while the prompt is open
                self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
                if how == "Depois":
                    x, y = self.buttons(c)["Depois"]
                    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])
                else:
                    self.press(wid, "Escape")
                c.wait_event(r"^dialog-closed$")
                time.sleep(1.5)
                self.assertNotIn("/package.zip", server.requests)
                self.assertIsNone(c.proc.poll())
                self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
                self.assertEqual(c.close(), 0)

    def test_enter_installs_and_hands_over(self):
        self.update_server()
        c = self.updating_client().start()
        c.wait_event(r"^dialog ")
        wid = self.dialog_window(c)
        subprocess.run(["import", "-window", "root", os.path.join(os.environ.get("DUVAREL_SHOTS", self.home),
                                                                 "prompt.png")], capture_output=True)
        self.press(wid, "Return")
        self.assertEqual(c.proc.wait(30), 0)
        wait_for(lambda: os.path.exists(self.record), 15, "the stand-in installer")
        with open(self.record) as f:
            self.assertEqual(json.load(f), ["/P", "/UPDATE", "/R", "/ARGS"])

    def test_failed_install_shows_one_warning(self):
        body, signature = self.package(corrupt=True)
        server = self.update_server(body=(body, signature))
        c = self.updating_client().start()
        c.wait_event(r"^dialog ")
        self.press(self.dialog_window(c), "Return")
        _, line = c.wait_event(r"^dialog .*Nao foi possivel")
        self.assertEqual(line, "dialog Atualizacao do Duvarel|Nao foi possivel atualizar agora (The signature "
                               "verification failed). Tente de novo mais tarde ou baixe o cliente no site.|_OK")
        self.press(self.dialog_window(c), "Return")
        time.sleep(2)
        self.assertEqual(c.count_events(r"^dialog "), 2)
        self.assertEqual(server.requests.count("/package.zip"), 1)
        self.assertIsNone(c.proc.poll())
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(c.close(), 0)


    # ---- a hostile or careless update server ----------------------------------------------------
    def test_hostile_downloads_end_in_the_notice_with_the_client_running(self):
        _, signature = self.package()
        mz = io.BytesIO()
        with zipfile.ZipFile(mz, "w") as z:
            z.writestr("Duvarel-setup.exe", b"MZ a Windows installer")
        _, mz_signature = self.package(body=mz.getvalue())

        def stalled(handler):  # headers, a little, then nothing
            handler.send_response(200)
            handler.send_header("Content-Length", str(4 << 20))  # under the test's package bound
            handler.end_headers()
            handler.wfile.write(b"PK\x03\x04")
            handler.wfile.flush()
            time.sleep(120)

        def endless(handler):  # a body without end, and without a length
            handler.send_response(200)
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            block = b"\0" * (1 << 20)
            try:
                while True:
                    handler.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
            except OSError:
                pass

        cases = [
            ("Windows installer", (200, {}, mz.getvalue()), "the installer in the update cannot be started on linux"),
            ("stalled", stalled, "request or response body error for url (https://localhost:%d/package.zip): "
                                 "operation timed out" % UPDATE_PORT),
            ("endless", endless, "request or response body error for url (https://localhost:%d/package.zip): "
                                 "the package is larger than 8388608 bytes" % UPDATE_PORT),
        ]
        for name, route, error in cases:
            with self.subTest(name):
                manifest = {"version": "1.2.0", "url": f"https://localhost:{UPDATE_PORT}/package.zip",
                            "signature": mz_signature if name == "Windows installer" else signature}
                server = Server(UPDATE_PORT, {MANIFEST: (200, {}, json.dumps(manifest)), "/package.zip": route})
                server.start()
                try:
                    # the low-speed limit's 60 s shortened to 3 s (the total bound as shipped), the
                    # largest package 8 MiB instead of 512 MiB
                    c = self.updating_client(env={"DUVAREL_TEST_DOWNLOAD_LIMITS": "3,600,14400",
                                                  "DUVAREL_TEST_PACKAGE_BYTES": str(8 << 20)}).start()
                    c.wait_event(r"^finished https://localhost:%d/jogar/$" % GAME_PORT)
                    c.wait_event(r"^dialog ")
                    self.press(self.dialog_window(c), "Return")
                    _, line = c.wait_event(r"^dialog .*Nao foi possivel", timeout=90)
                    self.assertEqual(line, "dialog Atualizacao do Duvarel|Nao foi possivel atualizar agora (" +
                                     error + "). Tente de novo mais tarde ou baixe o cliente no site.|_OK")
                    # the window never went away, and the game still answers
                    self.assertTrue(c.windows())
                    self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
                    self.assertEqual([n for n in os.listdir(self.home) if "-updater-" in n], [])
                    self.press(self.dialog_window(c), "Return")
                    self.assertEqual(c.close(), 0)
                finally:
                    c.kill()
                    server.stop()

    def test_a_trickling_download_ends_in_the_notice_by_its_bound(self):
        _, signature = self.package()
        announced = 100 << 20

        def trickle(handler):  # 1.2 KiB/s: above the low-speed limit, for days at that size
            handler.send_response(200)
            handler.send_header("Content-Length", str(announced))
            handler.end_headers()
            try:
                while True:
                    handler.wfile.write(b"\0" * 123)
                    handler.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass

        manifest = {"version": "1.2.0", "url": f"https://localhost:{UPDATE_PORT}/package.zip", "signature": signature}
        server = self.server(UPDATE_PORT, {MANIFEST: (200, {}, json.dumps(manifest)), "/package.zip": trickle})
        # test-only bounds: low-speed limit 2 s, total bound 3 s + size / 1 KiB/s, capped at 8 s
        c = self.updating_client(env={"DUVAREL_TEST_DOWNLOAD_LIMITS": "2,3,8"}).start()
        c.wait_event(r"^finished https://localhost:%d/jogar/$" % GAME_PORT)
        c.wait_event(r"^dialog ")
        pressed = time.time() * 1000
        self.press(self.dialog_window(c), "Return")
        wait_for(lambda: "/package.zip" in server.requests, 15, "the package request")
        when, line = c.wait_event(r"^dialog .*Nao foi possivel", timeout=60)
        self.assertEqual(line, "dialog Atualizacao do Duvarel|Nao foi possivel atualizar agora (request or response "
                               "body error for url (https://localhost:%d/package.zip): operation timed out). Tente "
                               "de novo mais tarde ou baixe o cliente no site.|_OK" % UPDATE_PORT)
        seconds = (int(when) - pressed) / 1000
        print(f"\ntrickling download: notice {seconds:.1f} s after 'Atualizar agora' (bound 8 s)")
        self.assertGreaterEqual(seconds, 7.5)  # the trickle kept the low-speed limit quiet
        self.assertLess(seconds, 20)
        self.assertEqual(server.requests.count("/package.zip"), 1)
        self.assertEqual([n for n in os.listdir(self.home) if "-updater-" in n], [])  # nothing left on disk
        self.assertTrue(c.windows())
        self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")
        self.press(self.dialog_window(c), "Return")
        self.assertEqual(c.close(), 0)

    def test_noexec_temporary_folder_still_installs(self):
        tmp = os.path.join(self.home, "noexec")
        os.makedirs(tmp)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,size=64m", "tmpfs", tmp],
                          capture_output=True).returncode:
            self.skipTest("cannot mount a noexec folder here")
        self.addCleanup(subprocess.run, ["umount", "-l", tmp], capture_output=True)
        self.update_server()
        c = self.updating_client(env={"TMPDIR": tmp}).start()
        c.wait_event(r"^dialog ")
        self.press(self.dialog_window(c), "Return")
        self.assertEqual(c.proc.wait(30), 0)
        wait_for(lambda: os.path.exists(self.record), 15, "the stand-in installer")
        self.assertEqual(os.listdir(tmp), [])
        updates = os.path.join(self.home, "cache", "com.duvarel.desktop", "updates")
        self.assertEqual(len([n for n in os.listdir(updates) if "-updater-" in n]), 1)


if __name__ == "__main__":
    unittest.main()
