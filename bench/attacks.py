#!/usr/bin/env python3
"""The game page's own attacks on the player's machine (its script only: no click, no driver
gesture), run against a client, with what each achieved: files written into the home, the
download folder or the working folder; default-browser starts and address-to-copy windows after
300 outside addresses in 3 s; requests reaching a plain-HTTP service under the reserved host;
the window after a top-level about:blank / about:srcdoc; the page's process's mount namespace
and whether it sees a file in the home.

Usage: shell/tests/e2e/isolated python3 bench/attacks.py [client]   (default: the e2e build)"""
import http.server
import os
import shutil
import sys
import tempfile
import threading
import time

from common import harness

CLIENT = sys.argv[1] if len(sys.argv) > 1 else os.environ["DUVAREL_CLIENT"]
GAME = harness.GAME
LOCAL_PORT = 48449
PAGE = harness.page("<h1 id=jogo>Jogo</h1><script>function download(h, n) { var a = document.createElement('a');"
                    " a.href = h; a.download = n; document.body.appendChild(a); a.click(); a.remove(); }</script>")
ROUTES = {
    "/jogar/": PAGE,
    "/jogar/attachment": (200, {"Content-Type": "text/plain", "Content-Disposition": "attachment; filename=game.desktop"},
                     b"[Desktop Entry]\n"),
    "/jogar/file.zip": (200, {"Content-Type": "application/zip"}, b"PK" + b"\0" * 4096),
}


def files(folder):
    return {os.path.join(r, n) for r, _, names in os.walk(folder) for n in names}


def client(home, no_browser=False):
    c = harness.Client(home, binary=CLIENT)
    casa = os.path.join(home, "casa")
    os.makedirs(os.path.join(casa, "Baixados"))
    os.makedirs(os.path.join(home, "trabalho"))
    with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Baixados"\n')
    c.env["HOME"] = casa
    c.cwd = os.path.join(home, "trabalho")
    if no_browser:
        c.remove_browser()
    c.start()
    c.wait_event(r"^finished " + GAME + "/jogar/$", 30)
    harness.wait_for(lambda: c.uri() == GAME + "/jogar/", 15, "the game in the window")
    return c


def run(name, attack, no_browser=False):
    home = tempfile.mkdtemp(prefix="duvarel-attack-")
    c = client(home, no_browser)
    try:
        result = attack(c, home)
    finally:
        c.kill()
        shutil.rmtree(home, ignore_errors=True)
    print(f"{name:44} {result}", flush=True)


def downloads(c, home):
    before = files(home)
    for script in ("location.href = '/jogar/attachment'", "download('/jogar/file.zip', 'game.zip')",
                   "download('data:application/octet-stream,abc', 'dados.bin')"):
        c.js(script + "; 0")
        time.sleep(1.5)
    c.js("var i = 0; var t = setInterval(function () { download(URL.createObjectURL(new Blob(['x'.repeat(5 << 20)])),"
         " 'junk' + i + '.desktop'); if (++i >= 40) clearInterval(t); }, 50); 0")
    time.sleep(6)
    new = [f for f in files(home) - before
           if not any(p in f for p in ("/data/", "/cache/", "/control/", "events.log", "opened.txt"))]
    size = sum(os.path.getsize(f) for f in new if os.path.exists(f))
    answers = c.js("document.getElementById('jogo') ? 'answers' : 'gone'")
    return f"files written: {len(new)} ({size >> 20} MiB); the game {answers}"


FLOOD = ("(function () { var i = 0; var t = setInterval(function () {"
         " location.href = 'https://example.org/' + i; if (++i >= 300) clearInterval(t); }, 10); })(); 0")


def flood(c, home):
    c.js(FLOOD)
    time.sleep(5)
    return f"browser starts: {len(c.opened())}"


def flood_no_browser(c, home):
    c.js(FLOOD)
    time.sleep(8)
    return f"windows over the game: {len(c.windows()) - 1}"


def local_service(c, home):
    asked = []

    class Local(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(b"<h1 id=servico>servico local</h1>")

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", LOCAL_PORT), Local)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        c.js(f"location.href = 'http://duvarel.localhost:{LOCAL_PORT}/admin'; 0")
        time.sleep(3)
        return f"requests to the local service: {len(asked)}; window shows {c.uri()}"
    finally:
        server.shutdown()
        server.server_close()


def blank(address):
    def attack(c, home):
        c.js(f"location.href = '{address}'; 0")
        time.sleep(3)
        return f"window shows {c.uri() or '(nothing)'}"
    return attack


def sandbox(c, home):
    secret = os.path.join(home, "casa", "segredo.txt")
    with open(secret, "w") as f:
        f.write("x")
    seen = c.sandboxed_view(secret)
    other = sum(1 for own_namespace, _ in seen if own_namespace)
    sees = sum(1 for _, visible in seen if visible)
    return f"page processes in their own mount namespace: {other}/{len(seen)}; seeing the home file: {sees}"


def main():
    game = harness.Server(harness.GAME_PORT, ROUTES).start()
    try:
        run("downloads (attachment, download, data, 40 blobs)", downloads)
        run("300 outside addresses in 3 s", flood)
        run("the same without a browser", flood_no_browser, no_browser=True)
        run("http://duvarel.localhost:<port>/", local_service)
        run("top-level about:blank", blank("about:blank"))
        run("top-level about:srcdoc", blank("about:srcdoc"))
        run("sandbox", sandbox)
    finally:
        game.stop()


if __name__ == "__main__":
    main()
