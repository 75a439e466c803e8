"""Runs the real client under the X display of the test run, with local HTTPS servers, a
recording default browser and the test build's probe (page events and scripts)."""
import ctypes
import http.server
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest

CLIENT = os.environ.get("DUVAREL_CLIENT", "")
RELEASE_TOOL = os.environ.get("DUVAREL_RELEASE", "")
FIXTURE = os.environ.get("DUVAREL_FIXTURE", "")
GAME_PORT = 48443
UPDATE_PORT = 48444
GAME = f"https://localhost:{GAME_PORT}"
START_PAGE = "duvarel://localhost/index.html"
ERROR_PAGE = "duvarel://localhost/index.html?erro=1"


class ScriptError(AssertionError):
    """A script the page could not run or answer (it may have been between two documents)."""


def wait_for(predicate, timeout=15.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what() if callable(what) else what}")


class Server:
    """An HTTPS server on 127.0.0.1 (or `host`). `routes` maps a path to (status, headers, body) or
    to a function of the request handler that answers itself. Requests are recorded."""

    def __init__(self, port, routes=None, cert="server", delay=0.0, host="127.0.0.1"):
        self.host = host
        self.port = port
        self.routes = routes or {}
        self.requests = []
        self.headers = []
        self.cert = cert
        self.delay = delay
        self.httpd = None

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append(self.path)
                server.headers.append(dict(self.headers))
                if server.delay:
                    time.sleep(server.delay)
                route = server.routes.get(self.path.split("?")[0])
                if route is None:
                    route = (404, {"Content-Type": "text/plain"}, b"not found")
                if callable(route):
                    return route(self)
                status, headers, body = route
                if isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Httpd(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            connections = []

            def process_request(self, request, client_address):
                self.connections.append(request)
                super().process_request(request, client_address)

        self.httpd = Httpd((self.host, self.port), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(f"{FIXTURE}/{self.cert}.crt", f"{FIXTURE}/{self.cert}.key")
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            for conn in self.httpd.connections:  # kept-alive connections end too
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                except OSError:
                    pass
            self.httpd = None


def stand_in_installer(record_path):
    """A ZIP package holding an executable 'installer' that records its arguments as JSON."""
    import io
    import zipfile
    script = ("#!/usr/bin/env python3\nimport json, sys\n"
              f"json.dump(sys.argv[1:], open({record_path!r}, 'w'))\n")
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        info = zipfile.ZipInfo("Duvarel-setup.exe")
        info.external_attr = 0o755 << 16
        z.writestr(info, script)
    return buf.getvalue()


def page(body, title="Jogo"):
    return (200, {"Content-Type": "text/html; charset=utf-8"},
            f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title></head>"
            f"<body>{body}</body></html>")


# What a page that stores without end does: MiB after MiB of random bytes (that nothing compresses),
# to at most 400 MiB, until the engine refuses; then window.filled = {written: MiB, error: name}.
SITE_DATA_CHUNK = ("window.chunk = function () { var a = new Uint8Array(1 << 20);"
                   " for (var i = 0; i < a.length; i += 65536) crypto.getRandomValues(a.subarray(i, i + 65536));"
                   " return a; }; 0")
SITE_DATA_FILLS = {
    "IndexedDB": """(async function () {
      var db = await new Promise(function (ok, no) { var r = indexedDB.open('junk', 1);
        r.onupgradeneeded = function () { r.result.createObjectStore('s'); };
        r.onsuccess = function () { ok(r.result); }; r.onerror = function () { no(r.error); }; });
      var out = {written: 0, error: null};
      while (!out.error && out.written < 400) {
        await new Promise(function (ok) { var t = db.transaction('s', 'readwrite');
          t.objectStore('s').put(chunk(), out.written);
          t.oncomplete = function () { out.written += 1; ok(); };
          t.onabort = function () { out.error = (t.error && t.error.name) || 'AbortError'; ok(); }; });
      }
      window.filled = out;
    })(); 0""",
    "Cache API": """(async function () {
      var cache = await caches.open('junk'), out = {written: 0, error: null};
      while (!out.error && out.written < 400) {
        try { await cache.put('/jogar/junk' + out.written, new Response(chunk())); out.written += 1; }
        catch (e) { out.error = e.name || String(e); }
      }
      window.filled = out;
    })(); 0""",
}


def fill_site_data(c, name, script):
    """Runs one of the fills in the page and returns what it stored, once the engine refused."""
    c.js("window.filled = null; " + script)
    return wait_for(lambda: c.js("window.filled"), 120, f"the page's {name} writes to end")


def used_bytes(folder):
    """What the file system that holds `folder` has in use."""
    st = os.statvfs(folder)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


def install_recording_handler(data_home, config_home, name, schemes, record):
    """Makes a program that writes each address it is given as a line of `record` the desktop's
    default handler of these schemes, through the desktop entry and default-applications files
    under the given data and configuration folders (the ones a client of that home reads)."""
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    recorder = os.path.join(apps, name + "-record")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(recorder, 0o755)
    kinds = "".join(f"x-scheme-handler/{scheme};" for scheme in schemes)
    with open(os.path.join(apps, name + ".desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName={name}\nExec={recorder} %u\nMimeType={kinds}\n")
    defaults = os.path.join(config_home, "mimeapps.list")
    known = open(defaults).read() if os.path.exists(defaults) else ""
    with open(defaults, "a") as f:
        if "[Default Applications]" not in known:
            f.write("[Default Applications]\n")
        f.write("".join(f"x-scheme-handler/{scheme}={name}.desktop\n" for scheme in schemes))


class Client:
    """One run of the client with its own home folders."""

    def __init__(self, home, clock=None, env=None, binary=None):
        self.home = home
        self.log_path = os.path.join(home, "events.log")
        self.control = os.path.join(home, "control")
        self.opened_path = os.path.join(home, "opened.txt")
        os.makedirs(self.control, exist_ok=True)
        self.env = dict(os.environ)
        for var in ("DUVAREL_DESKTOP_SEM_ATUALIZACAO", "ProgramData"):
            self.env.pop(var, None)
        self.env.update({
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "DUVAREL_TEST_LOG": self.log_path,
            "DUVAREL_TEST_CONTROL": self.control,
            # updating stays off unless a test turns it on
            "DUVAREL_DESKTOP_SEM_ATUALIZACAO": "1",
        })
        if clock is not None:
            self.env["DUVAREL_TEST_CLOCK"] = str(clock)
        self.env.update(env or {})
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.binary = binary or CLIENT
        self.binary_prefix = []  # a command the client is started under, e.g. unshare
        self.cwd = None  # the working folder it starts in
        self.proc = None
        self._install_browser()

    def _install_browser(self):
        """A default handler for http and https that records what it is given."""
        install_recording_handler(os.path.join(self.home, "data"), os.path.join(self.home, "config"),
                                  "duvarel-test-browser", ("http", "https"), self.opened_path)

    def version_line(self, after=0):
        """The start page's version line; with no game server the window keeps coming back to the
        error page, so the line is read while that page is on screen."""
        self.wait_event(r"^committed duvarel://localhost/index\.html\?erro=1$", timeout=30, after=after)

        def read():
            try:
                return self.js("(document.getElementById('ver') || {}).textContent || null")
            except AssertionError:  # the page was leaving for its next attempt
                return None
        return wait_for(read, 30, "the version line")

    def remove_browser(self):
        """No handler for web addresses anywhere: the test's recorder gone and the system's data
        seen without its applications."""
        os.remove(os.path.join(self.home, "config", "mimeapps.list"))
        os.remove(os.path.join(self.home, "data", "applications", "duvarel-test-browser.desktop"))
        data = os.path.join(self.home, "sistema")
        os.makedirs(data)
        for entry in os.listdir("/usr/share"):
            if entry != "applications":
                os.symlink(os.path.join("/usr/share", entry), os.path.join(data, entry))
        self.env["XDG_DATA_DIRS"] = data

    def start(self, args=()):
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        self.stderr = open(os.path.join(self.home, "stderr.txt"), "w")
        self.proc = subprocess.Popen([*self.binary_prefix, self.binary, *args], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, cwd=self.cwd)
        return self

    # ---- what the probe saw --------------------------------------------------------------
    def events(self):
        try:
            with open(self.log_path) as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            ms, _, rest = line.partition(" ")
            out.append((int(ms), rest))
        return out

    def wait_event(self, pattern, timeout=15.0, after=0):
        rx = re.compile(pattern)
        return wait_for(lambda: next((e for e in self.events()[after:] if rx.search(e[1])), None),
                        timeout, lambda: f"event {pattern!r}; seen: {[e[1] for e in self.events()][-8:]}")

    def wait_loaded(self, uri, timeout=15.0, after=0):
        """Waits until the page `uri` commits after event number `after` and then finishes loading
        (a failed load's end names the page still shown, so an end alone proves nothing)."""
        self.wait_event(r"^committed " + re.escape(uri) + "$", timeout, after)
        start = next(i for i, (_, e) in enumerate(self.events()) if i >= after and e == "committed " + uri)
        return self.wait_event(r"^finished " + re.escape(uri) + "$", timeout, start + 1)

    def count_events(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for _, e in self.events() if rx.search(e))

    def opened(self):
        try:
            with open(self.opened_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # ---- talking to the page ---------------------------------------------------------------
    def _ask(self, text, timeout=10.0):
        out = os.path.join(self.control, "out")
        if os.path.exists(out):
            os.remove(out)
        tmp = os.path.join(self.control, "cmd.tmp")
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, os.path.join(self.control, "cmd"))
        def answered():
            if self.proc.poll() is not None:
                raise AssertionError(f"the client ended ({self.proc.returncode}) before answering {text!r}; "
                                     f"its errors: {self.stderr_text()[-2000:]}")
            return os.path.exists(out)
        wait_for(answered, timeout, f"answer to {text!r}")
        with open(out) as f:
            answer = f.read()
        os.remove(out)
        return answer

    def js(self, script):
        answer = self._ask(script)
        if answer.startswith("error: "):
            raise ScriptError(f"{script!r}: {answer}")
        return None if answer == "undefined" else json.loads(answer)

    def uri(self):
        return self._ask("!uri")

    def wait_uri(self, expected, timeout=15.0):
        return wait_for(lambda: self.uri() == expected, timeout, f"address {expected}")

    # ---- the window ------------------------------------------------------------------------
    def window_id(self):
        def find():
            r = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--name", "^Duvarel$"],
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[-1] if ids else None
        return wait_for(find, 15, "the Duvarel window")

    def click(self, selector, modifiers=()):
        """Clicks an element of the page with the real mouse (a user gesture), once the window shows
        that page (at start the start page stays in front for a moment)."""
        def shown():
            try:
                return self.uri() == self.js("location.href")
            except ScriptError:  # the page was between two documents
                return False
        wait_for(shown, 10, "the page in the window")
        rect = self.js("(function(){var r=document.querySelector(" + json.dumps(selector) +
                       ").getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2]})()")
        ox, oy = self._page_origin()
        x, y = ox + int(rect[0]), oy + int(rect[1])
        cmd = ["xdotool", "mousemove", "--sync", str(x), str(y)]
        for m in modifiers:
            cmd += ["keydown", m]
        cmd += ["click", "1"]
        for m in modifiers:
            cmd += ["keyup", m]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode:
            raise AssertionError(f"xdotool: {r.stderr}")

    def _page_origin(self):
        """Where the page's (0, 0) is on the screen, measured with the real pointer."""
        wid = self.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True,
                             text=True).stdout
        pos = dict(line.split("=") for line in geo.split())
        x, y = int(pos["X"]) + 200, int(pos["Y"]) + 200
        self.js("window.__ponteiro = null; window.addEventListener('mousemove', function (e) {"
                " window.__ponteiro = [e.clientX, e.clientY]; }, {once: true}); 0")
        subprocess.run(["xdotool", "mousemove", "--sync", str(x - 1), str(y)], capture_output=True)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], capture_output=True)
        seen = wait_for(lambda: self.js("window.__ponteiro"), 5, "the pointer in the page")
        return x - int(seen[0]), y - int(seen[1])

    def windows(self):
        """The client's visible windows. xdotool's walk of the window tree ends empty-handed when a
        window it is looking at goes away meanwhile (a dialog closing), so an empty answer is asked again."""
        for _ in range(5):
            r = subprocess.run(["xdotool", "search", "--pid", str(self.proc.pid), "--onlyvisible", "--class",
                                "duvarel"], capture_output=True, text=True)
            if r.stdout.split():
                return r.stdout.split()
            time.sleep(0.2)
        return []

    def close(self, timeout=15.0):
        """Closes the window as a player does (Alt+F4 through the window manager)."""
        wid = self.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
        subprocess.run(["xdotool", "key", "alt+F4"], capture_output=True)
        return self.proc.wait(timeout)

    def web_processes(self):
        """The engine's page processes started for this client."""
        out = []
        for pid in process_tree(self.proc.pid)[1:]:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip().startswith("WebKitWebProces"):
                        out.append(pid)
            except OSError:
                pass
        return out

    def game_process(self):
        """The game's page process (under the engine's sandbox, a grandchild), once the window shows
        the game and the start page's process is gone."""
        def only_one():
            pids = self.web_processes() if self.uri().startswith(GAME) else []
            return pids[0] if len(pids) == 1 else None
        return wait_for(only_one, 15, lambda: f"the game's page process; shows {self.uri()}, "
                                              f"page processes {self.web_processes()}")

    def sandboxed_view(self, path):
        """For each page process still running: (whether its mount namespace differs from the
        client's, whether it sees `path`)."""
        own = os.readlink(f"/proc/{self.proc.pid}/ns/mnt")
        out = []
        for pid in self.web_processes():
            try:
                out.append((os.readlink(f"/proc/{pid}/ns/mnt") != own, os.path.exists(f"/proc/{pid}/root{path}")))
            except OSError:  # it ended meanwhile (the start page's, as it gives way)
                pass
        return out

    def memory(self):
        """The memory the client and every process it started take (their proportional set sizes
        added up), in bytes."""
        total = 0
        for pid in process_tree(self.proc.pid):
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    total += sum(int(line.split()[1]) * 1024 for line in f if line.startswith("Pss:"))
            except OSError:  # it ended meanwhile
                pass
        return total

    def kill(self):
        """Ends the client and everything it started (page processes, and the session bus and the
        services the bus started when the client runs under a bus of its own)."""
        if self.proc and self.proc.poll() is None:
            end_tree(self.proc.pid)
            self.proc.wait()

    def stderr_text(self):
        with open(os.path.join(self.home, "stderr.txt")) as f:
            return f.read()


def process_tree(pid):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def end_tree(pid):
    """Ends a process and all its descendants: each is stopped first, so none starts another or
    leaves one behind while the rest are ended."""
    stopped = set()
    while True:
        tree = [p for p in process_tree(pid) if p not in stopped]
        if not tree:
            break
        for p in tree:
            try:
                os.kill(p, signal.SIGSTOP)
            except ProcessLookupError:
                pass
            stopped.add(p)
    for p in stopped:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass


def become_subreaper():
    """Processes a test starts and then orphans (those of a killed parent) come back to this process
    instead of the world's first one, so that what a test leaves running can be found."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children():
    """This process's children: {pid: state letter}."""
    out = {}
    own = os.getpid()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == own:
                    out[int(entry)] = fields[0]
            except (OSError, ValueError, IndexError):
                pass
    return out


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        return f"{pid} (user {os.stat(f'/proc/{pid}').st_uid}): {command}"
    except OSError:
        return str(pid)


def installed_version():
    """The version of the client's package that dpkg has installed, or None."""
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", "duvarel"], capture_output=True, text=True)
    return r.stdout.split()[-1] if "install ok installed" in r.stdout else None


class ClientTest(unittest.TestCase):
    """Gives each test a home folder and stops what it started."""

    def setUp(self):
        if not CLIENT or not FIXTURE:
            self.skipTest("DUVAREL_CLIENT and DUVAREL_FIXTURE are not set")
        # registered first, so it runs after every other cleanup
        become_subreaper()
        self.addCleanup(self.nothing_left, set(children()))
        self.home = tempfile.mkdtemp(prefix="duvarel-e2e-")
        self.clients = []
        self.servers = []

    def tearDown(self):
        for c in self.clients:
            c.kill()
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def nothing_left(self, before):
        """Fails the test that left a process running (and ends it): every process it started, and
        every one those started, has ended once the test and its cleanups are done."""
        def running(wait):
            """The test's processes still running after up to `wait` seconds; those that ended are
            reaped (they come back to this process once their parents are gone)."""
            deadline = time.monotonic() + wait
            while True:
                left = []
                for pid, state in children().items():
                    if pid in before:
                        continue
                    if state != "Z":
                        left.append(pid)
                        continue
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
                if not left or time.monotonic() > deadline:
                    return left
                time.sleep(0.1)
        left = running(5)  # what was just ended may take a moment to go
        if left:
            described = [describe(p) for p in left]
            for pid in left:
                end_tree(pid)
            running(5)
            self.fail("left running after the test: " + "; ".join(described))

    def client(self, home=None, **kw):
        c = Client(home or self.home, **kw)
        self.clients.append(c)
        return c

    def server(self, port=GAME_PORT, routes=None, **kw):
        s = Server(port, routes, **kw).start()
        self.servers.append(s)
        return s

    def play(self, routes, **kw):
        """The game's server with these routes and a client started against it, once the game's
        page is on screen (the start page in front has given way)."""
        self.game = self.server(routes=routes)
        c = self.client(**kw).start()
        c.wait_event(r"^finished " + re.escape(GAME + "/jogar/") + "$", timeout=30)
        c.wait_uri(GAME + "/jogar/")
        return c

    def small_volume(self, name, size, options=""):
        """A file system of `size` bytes (in memory) under the test's home, unmounted at the end;
        the test is skipped where none can be mounted."""
        volume = os.path.join(self.home, name)
        os.makedirs(volume)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}{options}", "tmpfs", volume],
                          capture_output=True).returncode:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", "-l", volume], capture_output=True)
        return volume


def serve_connections(sock, handle, accepted=lambda: None):
    """Accepts connections on a listening socket until it is closed, each handled on a thread."""
    while True:
        try:
            conn, _ = sock.accept()
        except OSError:
            return
        accepted()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


class FaultyServer:
    """A game server on 127.0.0.1 that fails the way real servers do:
    "reset" accepts and resets the connection at once; "reset-handshake" reads the TLS client
    hello, then resets; "close" accepts and closes at once; "close-after-request" completes the
    handshake, reads the request and closes without answering; "silent" does the same but never
    closes; "stall" accepts and never says anything; "garbage" answers the TLS handshake with bytes that are not TLS."""

    def __init__(self, port, mode):
        self.port = port
        self.mode = mode
        self.accepted = 0
        self.sock = None
        self.held = []

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(16)
        threading.Thread(target=self._serve, daemon=True).start()
        return self

    def _serve(self):
        def count():
            self.accepted += 1
        serve_connections(self.sock, self._handle, count)

    def _handle(self, conn):
        reset = struct.pack("ii", 1, 0)  # SO_LINGER with no time: close sends a reset
        try:
            if self.mode == "reset":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
                conn.close()
            elif self.mode == "reset-handshake":
                conn.recv(4096)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, reset)
                conn.close()
            elif self.mode == "close":
                conn.close()
            elif self.mode == "garbage":
                conn.recv(4096)
                conn.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
                conn.close()
            elif self.mode in ("close-after-request", "silent"):
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(f"{FIXTURE}/server.crt", f"{FIXTURE}/server.key")
                tls = ctx.wrap_socket(conn, server_side=True)
                tls.recv(65536)
                if self.mode == "silent":  # reads the request, never answers
                    self.held.append(tls)
                else:
                    tls.close()
            else:  # stall
                self.held.append(conn)
        except (OSError, ssl.SSLError):
            conn.close()

    def stop(self):
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
            except OSError:
                pass
            self.sock.close()
            self.sock = None
        for conn in self.held:
            try:
                conn.close()
            except OSError:
                pass
        self.held = []


class LoggingProxy:
    """A proxy that speaks HTTP CONNECT and SOCKS5 (CONNECT by name or address) on one port, logs
    every tunnel it is asked for as "host:port" (as asked: names stay names), and relays it to
    `names` (a map from a name to the address it stands for) or to the address as given."""

    def __init__(self, address, port, names=None):
        self.address = address
        self.port = port
        self.names = names or {}
        self.log = []
        self.sock = None

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((self.address, self.port))
        self.sock.listen(64)
        threading.Thread(target=self._serve, daemon=True).start()
        return self

    def tunnels_to(self, host_port):
        return self.log.count(host_port)

    def _serve(self):
        serve_connections(self.sock, self._handle)

    @staticmethod
    def _read_exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                raise OSError("closed")
            data += chunk
        return data

    def _handle(self, conn):
        try:
            first = conn.recv(1, socket.MSG_PEEK)
            if first == b"\x05":
                r = self._read_exact
                _, count = r(conn, 2)
                r(conn, count)
                conn.sendall(b"\x05\x00")  # no authentication
                _, command, _, kind = r(conn, 4)
                if kind == 1:
                    host = socket.inet_ntoa(r(conn, 4))
                elif kind == 3:
                    host = r(conn, r(conn, 1)[0]).decode()
                else:
                    host = socket.inet_ntop(socket.AF_INET6, r(conn, 16))
                port = struct.unpack("!H", r(conn, 2))[0]
                if command != 1:
                    conn.sendall(b"\x05\x07\x00\x01" + bytes(6))
                    return conn.close()
                self.log.append(f"{host}:{port}")
                upstream = self._connect(host, port)
                conn.sendall((b"\x05\x00" if upstream else b"\x05\x05") + b"\x00\x01" + bytes(6))
            else:
                head = b""
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return conn.close()
                    head += chunk
                method, target = head.split(b" ", 2)[:2]
                if method != b"CONNECT":
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    return conn.close()
                host, _, port = target.decode().rpartition(":")
                self.log.append(f"{host}:{port}")
                upstream = self._connect(host, int(port))
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n" if upstream
                             else b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            if not upstream:
                return conn.close()
            threading.Thread(target=self._pipe, args=(upstream, conn), daemon=True).start()
            self._pipe(conn, upstream)
        except (OSError, ValueError):
            conn.close()

    def _connect(self, host, port):
        try:
            return socket.create_connection((self.names.get(host, host), port), timeout=5)
        except OSError:
            return None

    @staticmethod
    def _pipe(src, dst):
        try:
            src.settimeout(None)
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            self.sock = None
