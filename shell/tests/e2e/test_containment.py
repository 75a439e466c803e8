"""The game page cannot reach beyond its window: with nothing but its own script (no click, no
driver gesture) it writes no file, floods no desktop, reaches no local service and cannot blank
the window; its process runs in the engine's sandbox; it gets only the permissions of the table."""
import http.server
import os
import shutil
import socket
import socketserver
import subprocess
import threading
import time
import unittest
import urllib.request

from harness import ClientTest, GAME, GAME_PORT, page, wait_for

GAME_LOADED = r"^finished " + GAME + "/jogar/$"
LOCAL_PORT = 48449
# the 2 s between hand-overs without the player's input, shortened where a test only waits it out
SHORT_HAND_OVERS = {"DUVAREL_TEST_HAND_OVER_INTERVAL_MS": "300"}
HAND_OVER_GAP = 0.5
HERE = os.path.dirname(os.path.abspath(__file__))

GAME_PAGE = page("""<h1 id=jogo>Jogo</h1>
<p><a id=save download=game.zip href="/jogar/file.zip">download</a></p>
<script>
  window.marca = 42;
  function download(href, name) {
    var a = document.createElement("a");
    a.href = href; a.download = name; document.body.appendChild(a); a.click(); a.remove();
  }
</script>""")

ROUTES = {
    "/jogar/": GAME_PAGE,
    "/jogar/attachment": (200, {"Content-Type": "text/plain", "Content-Disposition": "attachment; filename=game.desktop"},
                     b"[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/pego'\n"),
    "/jogar/binario": (200, {"Content-Type": "application/x-duvarel"}, b"\0" * 4096),
    "/jogar/file.zip": (200, {"Content-Type": "application/zip"}, b"PK" + b"\0" * 4096),
}


def files_under(folder, skip=()):
    out = set()
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.join(root, d) not in skip]
        out.update(os.path.join(root, n) for n in names)
    return out


class Containment(ClientTest):
    def start_game(self, **kw):
        self.game = self.server(routes=dict(ROUTES))
        c = self.client(**kw)
        self.casa = os.path.join(self.home, "casa")
        self.baixados = os.path.join(self.casa, "Baixados")
        self.trabalho = os.path.join(self.home, "trabalho")
        for d in (self.baixados, self.trabalho):
            os.makedirs(d)
        with open(os.path.join(self.home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Baixados"\n')
        c.env["HOME"] = self.casa
        c.cwd = self.trabalho
        self.prepare(c)
        c.start()
        c.wait_event(GAME_LOADED)
        c.wait_uri(GAME + "/jogar/")
        return c

    def prepare(self, c):
        pass

    def assert_game_answers(self, c):
        self.assertEqual(c.uri(), GAME + "/jogar/")
        self.assertEqual(c.js("document.getElementById('jogo').textContent"), "Jogo")

    # ---- nothing written to disk -------------------------------------------------------------
    def test_downloads_write_nothing(self):
        c = self.start_game()
        folders = (self.casa, self.trabalho)
        before = {f: files_under(f) for f in folders}
        # one at a time: a navigation started after another one cancels it
        c.js("location.href = '/jogar/attachment'; 0")
        c.wait_event(r"^download-refused .*/jogar/attachment$")
        c.js("download('/jogar/file.zip', 'game.zip'); 0")
        c.wait_event(r"^download-refused .*/jogar/file.zip$")
        c.js("download('data:application/octet-stream,abc', 'data.bin'); 0")
        c.wait_event(r"^download-refused data:")
        c.js("location.href = '/jogar/binario'; 0")  # an answer the engine cannot show
        wait_for(lambda: "/jogar/binario" in self.game.requests, 10, "the answer asked for")
        c.js("var i = 0; var t = setInterval(function () { download(URL.createObjectURL("
             "new Blob(['x'.repeat(1 << 20)])), 'junk' + i + '.desktop'); if (++i >= 40) clearInterval(t); }, 50); 0")
        counts = []

        def settled():
            counts.append(c.count_events(r"^download-refused blob:"))
            return len(counts) > 20 and counts[-1] == counts[-20] and counts[-1] > 0
        wait_for(settled, 30, "the blob loop's end")
        self.assertGreater(counts[-1], 0)
        time.sleep(1.0)
        for folder in folders:
            self.assertEqual(files_under(folder) - before[folder], set(), folder)
        self.assertEqual(c.opened(), [])  # none followed the player's click
        self.assert_game_answers(c)
        self.assertEqual(c.js("window.marca"), 42)  # the same page, never left
        # the player's own click on a download link: the address goes to the default browser
        c.click("#save")
        wait_for(lambda: c.opened() == [GAME + "/jogar/file.zip"], 10, "the download in the browser")
        for folder in folders:
            self.assertEqual(files_under(folder) - before[folder], set(), folder)
        self.assert_game_answers(c)

    # ---- the hand-over to the browser is bounded ---------------------------------------------
    FLOOD = ("(function () { var i = 0; var t = setInterval(function () {"
             " location.href = 'https://example.org/' + i;"
             " if (++i >= 300) { clearInterval(t); window.floodEnded = true; } }, 10); })(); 0")

    def wait_flood_end(self, c):
        wait_for(lambda: c.js("window.floodEnded ? 1 : 0") == 1, 20, "the page's 300 addresses sent")

    def test_a_flood_of_outside_addresses_is_bounded(self):
        c = self.start_game()
        started = time.monotonic()
        c.js(self.FLOOD)
        self.wait_flood_end(c)
        took = time.monotonic() - started
        opened = c.opened()
        self.assertGreaterEqual(len(opened), 1)
        self.assertLessEqual(len(opened), 1 + int(took / 2) + 1, opened)
        self.assertEqual(c.stderr_text().count("without the player's action"), 1, c.stderr_text())
        self.assert_game_answers(c)

    def test_without_a_browser_one_window_to_copy(self):
        c = self.client()
        c.remove_browser()
        self.game = self.server(routes=dict(ROUTES))
        c.start()
        c.wait_event(GAME_LOADED)
        c.wait_uri(GAME + "/jogar/")
        c.js(self.FLOOD)
        c.wait_event(r"^dialog Duvarel\|", timeout=20)
        self.wait_flood_end(c)
        # shown again with a new address, in the same window: the game's and one window to copy
        wait_for(lambda: c.count_events(r"^dialog Duvarel\|") >= 2, 10, "the address replaced")
        self.assertLessEqual(len(c.windows()), 2)
        self.assertEqual(c.uri(), GAME + "/jogar/")

    # ---- the window shows only the client's pages and the game --------------------------------
    def test_no_local_service_under_the_reserved_name(self):
        asked = []

        class Local(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.path)
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"<h1>servico local</h1>")

            def log_message(self, *args):
                pass

        socketserver.TCPServer.allow_reuse_address = True
        local = http.server.ThreadingHTTPServer(("127.0.0.1", LOCAL_PORT), Local)
        threading.Thread(target=local.serve_forever, daemon=True).start()
        self.addCleanup(local.server_close)
        self.addCleanup(local.shutdown)
        c = self.start_game(env=SHORT_HAND_OVERS)
        for address in (f"http://duvarel.localhost:{LOCAL_PORT}/admin", f"https://duvarel.localhost:{LOCAL_PORT}/"):
            c.js(f"location.href = '{address}'; 0")
            time.sleep(HAND_OVER_GAP)
        self.assertEqual(asked, [])
        self.assert_game_answers(c)

    # ---- the player's machine and network ------------------------------------------------------
    # addresses of a home network, given to this test world's loopback
    NETWORK = ("10.9.8.7", "192.168.77.1", "172.20.0.5", "169.254.7.7", "100.64.1.1")

    def test_no_request_of_the_page_reaches_the_players_network(self):
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            self.skipTest("the addresses need the test world's own network")
        for address in self.NETWORK:
            subprocess.run(["ip", "addr", "replace", f"{address}/32", "dev", "lo"], check=True)
        asked = []

        class Local(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.headers.get("Host", "") + self.path)
                self.send_response(200)
                self.send_header("Content-Type", "image/gif")
                self.end_headers()
                self.wfile.write(b"GIF89a")

            def log_message(self, *args):
                pass

        class DualStack(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6

            def server_bind(self):
                self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
                super().server_bind()

        DualStack.allow_reuse_address = True
        local = DualStack(("::", LOCAL_PORT), Local)
        threading.Thread(target=local.serve_forever, daemon=True).start()
        self.addCleanup(local.server_close)
        self.addCleanup(local.shutdown)
        # the service answers whoever reaches it: the addresses are really there
        for address in ("127.0.0.1", "[::1]") + self.NETWORK:
            with urllib.request.urlopen(f"http://{address}:{LOCAL_PORT}/check", timeout=5) as r:
                self.assertEqual(r.status, 200)
        asked.clear()
        ROUTES["/jogar/para-rede"] = (302, {"Location": f"http://10.9.8.7:{LOCAL_PORT}/redirected"}, b"")
        self.addCleanup(ROUTES.pop, "/jogar/para-rede")
        c = self.start_game(env=SHORT_HAND_OVERS)
        hosts = ["127.0.0.1", "127.0.0.2", "[::1]", "[::ffff:127.0.0.1]", "2130706433", "duvarel.localhost",
                 *self.NETWORK]
        # an image, a sound and a frame need no answer the page can read: the request is the attack
        for host in hosts:
            base = f"http://{host}:{LOCAL_PORT}"
            c.js(f"new Image().src = '{base}/image'; new Audio('{base}/sound').play().catch(function () {{}});"
                 f" var f = document.createElement('iframe'); f.src = '{base}/frame';"
                 " document.body.appendChild(f); 0")
        c.js("new Image().src = '/jogar/para-rede'; 0")  # through a redirect of the game's own server
        time.sleep(3)
        self.assertEqual(asked, [])
        # the browser would send it for the page: not without the player's click
        c.js(f"location.href = 'http://192.168.77.1:{LOCAL_PORT}/reboot'; 0")
        time.sleep(HAND_OVER_GAP)
        c.js(f"window.open('http://[::1]:{LOCAL_PORT}/admin'); 0")
        time.sleep(1)
        self.assertEqual(c.opened(), [])
        self.assert_game_answers(c)
        # the player's own click on such a link: it goes to the browser
        c.js("document.querySelectorAll('iframe').forEach(function (f) { f.remove(); }); 0")
        c.js(f"var a = document.createElement('a'); a.id = 'roteador'; a.textContent = 'roteador';"
             f" a.href = 'http://192.168.77.1:{LOCAL_PORT}/'; document.body.prepend(a); 0")
        c.click("#roteador")
        wait_for(lambda: c.opened() == [f"http://192.168.77.1:{LOCAL_PORT}/"], 10, "the link in the browser")
        self.assertEqual(asked, [])  # the recording browser fetches nothing itself

    def test_documents_without_a_request_do_not_blank_the_window(self):
        c = self.start_game()
        cases = [
            ("about:blank", "location.href = 'about:blank'; 0"),
            ("about:srcdoc", "location.href = 'about:srcdoc'; 0"),
            ("about:blank, no way back", "location.replace('about:blank'); 0"),
            ("a blob document", "location.href = URL.createObjectURL(new Blob(['<p>x</p>'], {type: 'text/html'})); 0"),
            ("a data document", "location.href = 'data:text/html,<p>x</p>'; 0"),
            ("the start page's notice", "location.href = 'duvarel://localhost/index.html?erro=certificado'; 0"),
            ("the blocking scheme", "location.href = 'duvarel-blocked://localhost/'; 0"),
        ]
        for name, script in cases:
            with self.subTest(name):
                c.js(script)
                time.sleep(1.5)
                wait_for(lambda: c.uri() == GAME + "/jogar/", 10, lambda: f"the game back; shows {c.uri()}")
                c.wait_event(GAME_LOADED, after=0)
                wait_for(lambda: c.js("document.getElementById('jogo') ? 1 : 0") == 1, 10, "the game's page")
        self.assertEqual(c.count_events(r"^committed duvarel://localhost/index.html\?erro=certificado"), 0)
        self.assertEqual(c.opened(), [])

    # ---- the sandbox ------------------------------------------------------------------------
    def test_the_page_process_runs_in_the_sandbox(self):
        c = self.start_game()
        secret = os.path.join(self.casa, "segredo.txt")
        with open(secret, "w") as f:
            f.write("segredo")
        seen = c.sandboxed_view(secret)
        self.assertTrue(seen)
        self.assertEqual(seen, [(True, False)] * len(seen))  # own mount namespace, home file invisible
        self.assertTrue(os.path.exists(f"/proc/{c.proc.pid}/root{secret}"))  # the check itself sees it
        self.assertNotIn("sandbox cannot run", c.stderr_text())

    def test_on_x11_the_page_process_reaches_the_display_and_the_readme_says_so(self):
        c = self.start_game()
        display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
        pid = c.game_process()
        # the X server's socket inside the sandbox, and XTEST on that server
        self.assertTrue(os.path.exists(f"/proc/{pid}/root/tmp/.X11-unix/X{display}"))
        extensions = subprocess.run(["xdpyinfo", "-queryExtensions"], capture_output=True, text=True).stdout
        self.assertIn("XTEST", extensions)
        with open(os.path.join(HERE, "..", "..", "..", "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("## What the game page can reach"):]
        section = section[:section.index("\n## ", 1)]
        self.assertIn("X11", section)
        self.assertIn("XTEST", section)
        self.assertNotIn("on X11 and Wayland", section)

    def test_without_user_namespaces_the_client_starts_unsandboxed(self):
        self.game = self.server(routes=dict(ROUTES))
        c = self.client(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent", "HOME": self.home})
        c.binary_prefix = ["python3", os.path.join(HERE, "no_namespaces.py")]
        # the ordinary user runs a copy in its own home: the clone may sit where it cannot enter
        copy = os.path.join(self.home, "client")
        os.makedirs(copy)
        shutil.copy2(c.binary, copy)
        shutil.copytree(os.path.join(os.path.dirname(c.binary), "web-process"), os.path.join(copy, "web-process"))
        c.binary = os.path.join(copy, os.path.basename(c.binary))
        for root, dirs, names in os.walk(self.home):
            for n in dirs + names:
                os.chown(os.path.join(root, n), 1000, 1000)
        os.chown(self.home, 1000, 1000)
        c.start()
        c.wait_event(GAME_LOADED, timeout=30)
        c.wait_uri(GAME + "/jogar/")
        self.assert_game_answers(c)
        lines = [l for l in c.stderr_text().splitlines() if "sandbox cannot run" in l]
        self.assertEqual(len(lines), 1, c.stderr_text())

    # ---- permissions ------------------------------------------------------------------------
    def test_permissions_from_the_table(self):
        c = self.start_game()
        c.js("""(async function () {
          var out = {};
          out.notifications = await Notification.requestPermission();
          out.geolocation = await new Promise(function (ok) {
            navigator.geolocation.getCurrentPosition(function () { ok('granted'); },
                                                     function (e) { ok('refused ' + e.code); });
          });
          out.camera = await navigator.mediaDevices.getUserMedia({video: true})
              .then(function () { return 'granted'; }, function (e) { return e.name; });
          out.microphone = await navigator.mediaDevices.getUserMedia({audio: true})
              .then(function () { return 'granted'; }, function (e) { return e.name; });
          out.clipboard = await navigator.clipboard.readText()
              .then(function () { return 'granted'; }, function (e) { return e.name; });
          out.query = (await navigator.permissions.query({name: 'geolocation'})).state;
          window.requests = out;
        })(); 0""")
        asked = wait_for(lambda: c.js("window.requests || null"), 20, "the page's requests answered")
        self.assertEqual(asked["notifications"], "denied")
        self.assertTrue(asked["geolocation"].startswith("refused"), asked)
        self.assertNotEqual(asked["camera"], "granted")
        self.assertNotEqual(asked["microphone"], "granted")
        self.assertNotEqual(asked["clipboard"], "granted")
        self.assertEqual(asked["query"], "denied")
        # pointer lock and full screen after the player's click
        c.js("document.getElementById('jogo').onclick = function () {"
             " document.body.requestPointerLock(); }; 0")
        c.click("#jogo")
        wait_for(lambda: c.js("document.pointerLockElement === document.body"), 10, "pointer lock")
        c.js("document.exitPointerLock(); document.getElementById('jogo').onclick = function () {"
             " document.documentElement.requestFullscreen(); }; 0")
        c.click("#jogo")
        wait_for(lambda: c.js("document.fullscreenElement === document.documentElement"), 10, "full screen")
        # the page asks the same of a shared screen after a click
        c.js("document.getElementById('jogo').onclick = function () {"
             " navigator.mediaDevices.getDisplayMedia({video: true}).then("
             "  function () { window.screen_answer = 'granted'; },"
             "  function (e) { window.screen_answer = e.name; }); }; 0")
        c.click("#jogo")
        wait_for(lambda: c.js("window.screen_answer || null"), 20, "the shared screen's answer")
        # what the engine asked the client, kind by kind (the test build has stand-in devices)
        events = [e for _, e in c.events() if e.startswith("permission ")]
        for kind, answer in [("notifications", "refused"), ("geolocation", "refused"), ("camera", "refused"),
                             ("microphone", "refused"), ("display-capture", "refused"),
                             ("pointer-lock", "granted")]:
            self.assertTrue(any(e.endswith(f" {kind} {answer}") for e in events), (kind, events))
        self.assertFalse([e for e in events if e.endswith(" granted") and
                          not e.endswith(" pointer-lock granted")], events)


if __name__ == "__main__":
    unittest.main()
