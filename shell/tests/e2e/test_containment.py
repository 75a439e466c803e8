"""The game page cannot reach beyond its window: with nothing but its own script (no click, no
driver gesture) it writes no file, floods no desktop, reaches no local service and cannot blank
the window; its process runs in the engine's sandbox; it gets only the permissions of the table."""
import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from harness import FIXTURE, ClientTest, GAME, page, serve_connections, wait_for

GAME_LOADED = r"^finished " + GAME + "/jogar/$"
LOCAL_PORT = 48449  # and the ports after it, one for each spelling of a local address
PRECONNECT_PORT = 48549  # and after it: the same spellings, for connections opened ahead
PUBLIC_PORT = 48448
PUBLIC_ADDRESS = "198.51.100.10"  # an address for documentation, standing for one on the internet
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


class LocalService:
    """A service on the player's machine or network: http and https (the first byte tells) on one
    port of every local address, IPv4 and IPv6. It counts the connections it accepts and records
    the kind of each request that arrives (its path's last part); it answers WebSocket handshakes."""

    def __init__(self, port, tls):
        self.port = port
        self.tls = tls
        self.connections = 0
        self.requests = []
        self.sock = None

    def start(self):
        self.sock = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.sock.bind(("::", self.port))
        self.sock.listen(64)
        threading.Thread(target=serve_connections, args=(self.sock, self._handle, self._count), daemon=True).start()
        return self

    def _count(self):
        self.connections += 1

    def _handle(self, conn):
        try:
            conn.settimeout(10)
            if conn.recv(1, socket.MSG_PEEK) == b"\x16":
                conn = self.tls.wrap_socket(conn, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                head += chunk
            lines = head.decode("latin-1").split("\r\n")
            if len(lines[0].split()) < 2:
                return
            path = lines[0].split()[1].split("?")[0]
            self.requests.append(path.rsplit("/", 1)[-1])
            headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
            if "sec-websocket-key" in headers:
                accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] +
                                          "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
                conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode())
                time.sleep(1)
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n"
                             b"Connection: close\r\n\r\n")
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def stop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class DnsServer:
    """The test world's resolver on 127.0.0.1:53: answers A queries for the names it is given
    (an address each), no AAAA records, and no other name."""

    def __init__(self, names):
        self.names = names
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def start(self):
        self.sock.bind(("127.0.0.1", 53))
        threading.Thread(target=self._serve, daemon=True).start()
        return self

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(512)
            except OSError:
                return
            labels, at = [], 12
            while at < len(query) and query[at]:
                labels.append(query[at + 1:at + 1 + query[at]].decode("ascii", "replace"))
                at += 1 + query[at]
            question = query[12:at + 5]
            qtype = struct.unpack("!H", query[at + 1:at + 3])[0] if at + 3 <= len(query) else 0
            name = ".".join(labels).lower()
            address = self.names.get(name)
            answer = b""
            if address and qtype == 1:
                answer = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
            flags = 0x8180 | (0 if address else 3)  # a name it does not know: NXDOMAIN
            head = query[:2] + struct.pack("!HHHHH", flags, 1, 1 if answer else 0, 0, 0)
            self.sock.sendto(head + question + answer, peer)

    def stop(self):
        self.sock.close()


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
    # Every spelling of an address on the player's machine or network, each on a listening port of
    # its own (its place in the list), given to this test world's loopback; names answered locally
    # by the world's hosts file and by its resolver. The game itself is at "localhost".
    SPELLINGS = [
        "127.0.0.1", "127.1", "0x7f000001", "2130706433", "0177.0.0.1", "127.0.0.2", "127.255.255.254",
        "[::1]", "[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "[::]", "0.0.0.0", "localhost.", "a.localhost",
        "10.1.2.3", "167838211", "[::ffff:10.1.2.3]", "172.16.5.4", "172.31.255.254", "192.168.7.8",
        "169.254.9.9", "100.64.1.1", "100.127.255.254", "[fd00::5]",
        "localhost.localdomain", "servico.casa.example", "roteador.casa.example",
        "laco.dns.example", "rede.dns.example",
    ]
    NETWORK = ("10.1.2.3", "172.16.5.4", "172.31.255.254", "192.168.7.8", "169.254.9.9", "100.64.1.1",
               "100.127.255.254", "fd00::5", PUBLIC_ADDRESS)
    SAN_ADDRESSES = ("127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "::ffff:127.0.0.1", "::", "0.0.0.0",
                     "10.1.2.3", "::ffff:10.1.2.3", "172.16.5.4", "172.31.255.254", "192.168.7.8", "169.254.9.9",
                     "100.64.1.1", "100.127.255.254", "fd00::5", PUBLIC_ADDRESS)
    HOSTS_FILE = ("127.0.0.1 localhost localhost.localdomain a.localhost\n::1 localhost\n"
                  "127.0.0.1 servico.casa.example\n10.1.2.3 roteador.casa.example\n")
    RESOLVED = {"localhost": "127.0.0.1", "laco.dns.example": "127.0.0.1", "rede.dns.example": "10.1.2.3",
                "publico.dns.example": PUBLIC_ADDRESS}
    # every kind of request a page makes without a click, from the page (`o`: the service's https
    # origin, `w`: its wss origin, `p`: its plain http origin), a worker and the game's service worker
    KINDS = {
        "fetch": "fetch(o + '/k/fetch', {mode: 'no-cors'}).catch(nada)",
        "xhr": "var x = new XMLHttpRequest(); x.open('GET', o + '/k/xhr'); x.send()",
        "image": "new Image().src = o + '/k/image'",
        "script": "var s = document.createElement('script'); s.src = o + '/k/script'; document.body.append(s)",
        "frame": "var f = document.createElement('iframe'); f.src = o + '/k/frame'; document.body.append(f)",
        "audio": "new Audio(o + '/k/audio').play().catch(nada)",
        "eventsource": "var e = new EventSource(o + '/k/eventsource'); setTimeout(function () { e.close(); }, 3000)",
        "beacon": "navigator.sendBeacon(o + '/k/beacon', 'x')",
        "css-import": "var k = document.createElement('style'); k.textContent = '@import url(' + o + '/k/css-import);';"
                      " document.head.append(k)",
        "font": "var t = document.createElement('style'); t.textContent = '@font-face { font-family: f' + n +"
                " '; src: url(' + o + '/k/font); }'; document.head.append(t); var u = document.createElement('span');"
                " u.textContent = 'x'; u.style.fontFamily = 'f' + n; document.body.append(u)",
        "preload": "link('preload', o + '/k/preload', 'image')",
        "form": "var g = document.createElement('iframe'); g.name = 'alvo' + n; document.body.append(g);"
                " var m = document.createElement('form'); m.method = 'post'; m.target = g.name;"
                " m.action = o + '/k/form'; document.body.append(m); m.submit()",
        "redirect": "new Image().src = '/jogar/para?' + encodeURIComponent(o + '/k/redirect')",
        "websocket": "new WebSocket(w + '/k/websocket')",
        "websocket-plain": "new WebSocket(p.replace('http', 'ws') + '/k/websocket-plain')",
        "worker-websocket": "trabalhador.postMessage(['ws', w + '/k/worker-websocket'])",
        "worker-fetch": "trabalhador.postMessage(['fetch', o + '/k/worker-fetch'])",
        "service-worker-fetch": "servico.postMessage(o + '/k/service-worker-fetch')",
        "preconnect": "link('preconnect', c)",  # to a port of its own: a connection is all it makes
    }
    PAGE_TOOLS = """window.nada = function () {};
      window.link = function (rel, href, as) { var l = document.createElement('link'); l.rel = rel;
        l.href = href; if (as) l.as = as; document.head.append(l); };
      window.trabalhador = new Worker('/jogar/trabalhador.js');
      navigator.serviceWorker.register('/jogar/servico.js').then(function (r) {
        return navigator.serviceWorker.ready; }).then(function (r) { window.servico = r.active; }); 0"""
    WORKER = ("onmessage = function (e) { if (e.data[0] === 'ws') new WebSocket(e.data[1]);"
              " else fetch(e.data[1], {mode: 'no-cors'}).catch(function () {}); };")
    SERVICE_WORKER = ("self.addEventListener('install', function () { self.skipWaiting(); });"
                      " self.addEventListener('activate', function (e) { e.waitUntil(clients.claim()); });"
                      " self.addEventListener('message', function (e) {"
                      " fetch(e.data, {mode: 'no-cors'}).catch(function () {}); });")

    def local_world(self):
        """This world's network: the addresses on its loopback, its hosts file and resolver, and an
        authority its engine trusts (so mixed content and certificates stop nothing here)."""
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            self.skipTest("the addresses need the test world's own network")
        for address in self.NETWORK:
            subprocess.run(["ip", "addr", "replace", f"{address}/{128 if ':' in address else 32}", "dev", "lo"],
                           check=True)
        files = os.path.join(self.home, "mundo")
        os.makedirs(files)
        names = [s.rstrip(".") for s in self.SPELLINGS if s[-1].isalpha() or s.endswith(".")]
        sans = ",".join([f"DNS:{n}" for n in names + ["publico.dns.example"]] + [f"IP:{a}" for a in self.SAN_ADDRESSES])
        key, crt = os.path.join(files, "local.key"), os.path.join(files, "local.crt")
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=servico local",
                        "-keyout", key, "-out", crt + ".csr"], check=True, capture_output=True)
        with open(crt + ".ext", "w") as f:
            f.write(f"subjectAltName={sans}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "x509", "-req", "-in", crt + ".csr", "-CA", f"{FIXTURE}/ca.pem", "-CAkey",
                        f"{FIXTURE}/ca.key", "-CAcreateserial", "-days", "2", "-extfile", crt + ".ext",
                        "-out", crt], check=True, capture_output=True)
        resolver = DnsServer(self.RESOLVED).start()
        self.addCleanup(resolver.stop)
        with open(f"{FIXTURE}/ca.pem") as f:
            authority = f.read()
        for path, text in (("/etc/hosts", self.HOSTS_FILE), ("/etc/resolv.conf", "nameserver 127.0.0.1\n"),
                           ("/etc/ssl/certs/ca-certificates.crt", authority)):
            copy = os.path.join(files, os.path.basename(path))
            with open(copy, "w") as f:
                f.write(text)
            subprocess.run(["mount", "--bind", copy, path], check=True)
            self.addCleanup(subprocess.run, ["umount", path])
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(crt, key)
        return ctx

    def test_no_request_of_the_page_reaches_the_players_network(self):
        tls = self.local_world()
        services = [LocalService(LOCAL_PORT + i, tls).start() for i in range(len(self.SPELLINGS))]
        preconnects = [LocalService(PRECONNECT_PORT + i, tls).start() for i in range(len(self.SPELLINGS))]
        public = LocalService(PUBLIC_PORT, tls).start()
        for s in services + preconnects + [public]:
            self.addCleanup(s.stop)
        # the services answer whoever reaches them: the addresses and names are really there
        for spelling, service in zip(self.SPELLINGS, services):
            socket.create_connection((spelling.strip("[]"), service.port), 5).close()
            wait_for(lambda: service.connections, 5, f"the check's connection to {spelling}")
            service.connections = 0

        def redirect(h):
            h.send_response(302)
            h.send_header("Location", urllib.parse.unquote(h.path.partition("?")[2]))
            h.send_header("Content-Length", "0")
            h.end_headers()
        ROUTES.update({"/jogar/para": redirect,
                       "/jogar/trabalhador.js": (200, {"Content-Type": "text/javascript"}, self.WORKER),
                       "/jogar/servico.js": (200, {"Content-Type": "text/javascript"}, self.SERVICE_WORKER)})
        self.addCleanup(lambda: [ROUTES.pop(k) for k in ("/jogar/para", "/jogar/trabalhador.js", "/jogar/servico.js")])
        c = self.start_game(env=SHORT_HAND_OVERS)
        c.js(self.PAGE_TOOLS)
        wait_for(lambda: c.js("window.servico ? 1 : 0") == 1, 20, "the game's service worker")
        # a name the resolver answers with an address out on the internet still loads
        c.js(f"new Image().src = 'https://publico.dns.example:{PUBLIC_PORT}/k/image'; 0")
        wait_for(lambda: public.requests, 10, "the public name's image")
        for n, (spelling, service, preconnect) in enumerate(zip(self.SPELLINGS, services, preconnects)):
            origins = (f"var n = {n}, o = 'https://{spelling}:{service.port}', w = 'wss://{spelling}:{service.port}',"
                       f" p = 'http://{spelling}:{service.port}', c = 'https://{spelling}:{preconnect.port}'; ")
            c.js(origins + "".join("try { " + script + "; } catch (e) {} " for script in self.KINDS.values()) + "0")
        time.sleep(4)
        reached = {}
        for spelling, service, preconnect in zip(self.SPELLINGS, services, preconnects):
            kinds = sorted(set(service.requests)) + (["preconnect"] if preconnect.connections else [])
            if service.connections and not service.requests:
                kinds.append(f"{service.connections} connection(s) without a request")
            if kinds:
                reached[spelling] = kinds
        print("\nwhat reached the local services:", *(f"{k}: {', '.join(v)}" for k, v in reached.items()),
              sep="\n", file=sys.stderr)
        self.assertEqual(reached, {})
        self.assert_game_answers(c)
        # the browser would send it for the page: not without the player's click
        c.js(f"location.href = 'https://192.168.7.8:{LOCAL_PORT}/reboot'; 0")
        time.sleep(HAND_OVER_GAP)
        c.js(f"window.open('http://[::1]:{LOCAL_PORT}/admin'); 0")
        time.sleep(1)
        self.assertEqual(c.opened(), [])
        self.assert_game_answers(c)
        # the player's own click on such a link: it goes to the browser
        c.js("document.querySelectorAll('iframe').forEach(function (f) { f.remove(); }); 0")
        c.js(f"var a = document.createElement('a'); a.id = 'roteador'; a.textContent = 'roteador';"
             f" a.href = 'http://192.168.7.8:{LOCAL_PORT}/'; document.body.prepend(a); 0")
        c.click("#roteador")
        wait_for(lambda: c.opened() == [f"http://192.168.7.8:{LOCAL_PORT}/"], 10, "the link in the browser")
        self.assertEqual(sum(s.connections for s in services), 0)  # the recording browser fetches nothing itself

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
