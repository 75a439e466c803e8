#!/usr/bin/env python3
"""A small local demo of the game for the client, on this machine and with no network: a game
server under /jogar/, a third party's server for a frame, and an update server that announces a
newer demo client signed on the spot. Everything it writes stays in the demo's folder.

Usage: demo.py prepare <folder>
       demo.py run <folder> <client> <newer client> [--check]

`prepare` makes the demo's throwaway certificate authority, server certificate and minisign key
and the configurations of the two demo clients. `run` starts the servers and the client and stops
every server once the client (or the newer one the update started) has gone, or on Ctrl+C. With
--check nothing waits for a person: it follows the demo from the game on screen through the update
to the newer client showing the game, prints one line per step, and exits 0, or 1 naming the step
that failed.
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile

sys.dont_write_bytecode = True  # nothing written outside the demo's folder, not even caches
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "shell", "tests", "e2e"))
import harness  # noqa: E402  the end-to-end tests' HTTPS server
import make_fixture  # noqa: E402  the end-to-end tests' certificate authority and keys

GAME_PORT = 48643
UPDATE_PORT = 48644
THIRD_PORT = 48645
GAME = f"https://localhost:{GAME_PORT}"
THIRD = f"https://127.0.0.1:{THIRD_PORT}"  # the player's own machine: the client refuses it
FRAME = f"https://localhost:{THIRD_PORT}"  # the same server by the game's own host name: let in
VERSION = "1.0.0-demo"
NEXT_VERSION = "1.1.0-demo"
PAUSE_SECONDS = 6  # the first retry (after 3 s) still fails, the second one finds the game back
IDENTIFIER = "com.duvarel.desktop.demo"  # its own session name: a running Duvarel is left alone
GAME_COLOUR = (0x1F, 0x6F, 0x5C)  # the demo page's background, looked for on screen
PROMPT_TITLE = "^Atualizacao do Duvarel$"
INSTALLER = "Duvarel-demo-setup.exe"  # the updater starts the first .exe in the package


# ---- prepare ----------------------------------------------------------------------------------
def write_if_changed(path, text):
    """Leaves an unchanged file alone, so a warm build stays warm."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def certificate_valid_for_a_while(path):
    return os.path.exists(path) and subprocess.run(
        ["openssl", "x509", "-checkend", str(3 * 86400), "-noout", "-in", path],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def prepare(folder):
    fixture = os.path.join(folder, "fixture")
    os.makedirs(fixture, exist_ok=True)
    if not certificate_valid_for_a_while(os.path.join(fixture, "server.crt")):
        make_fixture.make_pki(fixture)
    if not os.path.exists(os.path.join(fixture, "minisign.key")):
        make_fixture.make_keys(fixture)
    with open(os.path.join(fixture, "minisign.pub"), "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    with open(os.path.join(ROOT, "config", "duvarel.json"), encoding="utf-8") as f:
        config = json.load(f)
    config.update({"identifier": IDENTIFIER, "homepage": GAME, "gameUrl": GAME + "/jogar/",
                   "allowedHosts": ["localhost"], "description": "Demonstração local do cliente Duvarel"})
    config["window"]["startMaximized"] = False
    config["updater"].update({"enabled": True, "endpoint": f"https://localhost:{UPDATE_PORT}/desktop/latest.json",
                              "pubkey": pubkey})
    for version, name in ((VERSION, "duvarel-demo.json"), (NEXT_VERSION, "duvarel-demo-next.json")):
        config["version"] = version
        write_if_changed(os.path.join(fixture, name), json.dumps(config, indent=2, ensure_ascii=False) + "\n")


# ---- the update the demo serves ---------------------------------------------------------------
def make_update(folder, newer_client):
    """The newer client and its installer as a ZIP package, and its minisign signature."""
    out = os.path.join(folder, "update")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    path = os.path.join(out, "duvarel-demo.zip")
    with zipfile.ZipFile(path, "w") as z:
        guard = os.path.join(os.path.dirname(newer_client), "web-process")
        entries = [(INSTALLER, os.path.join(HERE, "installer.sh"), None), ("duvarel", newer_client, None),
                   ("version", None, NEXT_VERSION.encode())]
        entries += [(f"web-process/{name}", os.path.join(guard, name), None) for name in sorted(os.listdir(guard))]
        for name, source, data in entries:
            info = zipfile.ZipInfo(name, date_time=time.localtime()[:6])
            info.external_attr = (0o755 if source else 0o644) << 16
            if source:
                with open(source, "rb") as f:
                    data = f.read()
            z.writestr(info, data)
    subprocess.run(["minisign", "-S", "-s", os.path.join(folder, "fixture", "minisign.key"), "-m", path,
                    "-t", f"version:{NEXT_VERSION}"], check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    with open(path, "rb") as f:
        body = f.read()
    return body, signature


def sign_manifest(folder, manifest):
    """The manifest's own signature, as the studio publishes it beside the manifest: a week to go."""
    path = os.path.join(folder, "update", "latest.json")
    with open(path, "wb") as f:
        f.write(manifest)
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 7 * 86400))
    subprocess.run(["minisign", "-S", "-s", os.path.join(folder, "fixture", "minisign.key"), "-m", path,
                    "-t", f"expires:{expires}\tversion:{NEXT_VERSION}"], check=True, capture_output=True)
    with open(path + ".minisig", "rb") as f:
        return f.read()


# ---- servers ----------------------------------------------------------------------------------
def answer(handler, status, body=b"", content_type="text/plain; charset=utf-8"):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Cache-Control", "no-store")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class Servers:
    def __init__(self, folder, newer_client):
        harness.FIXTURE = os.path.join(folder, "fixture")
        with open(os.path.join(HERE, "game.html"), encoding="utf-8") as f:
            self.page = f.read()
        self.shown = []  # when the game page reported itself drawn
        self.frames_shown = []  # when the game page reported the frame of the game's host in
        self.lock = threading.Lock()
        self.stopping = False
        # the update is packed and signed while the client starts; its requests wait for it
        self.folder, self.newer_client = folder, newer_client
        self.update_ready = threading.Event()
        self.update_body = self.manifest = self.manifest_signature = None
        self.game = harness.Server(GAME_PORT, {
            "/jogar/": self.game_page, "/jogar/visto": self.seen, "/jogar/pausa": self.pause,
            "/jogar/quadro-visto": self.frame_seen})
        self.third = harness.Server(THIRD_PORT, {
            "/quadro": harness.page(
                "<p style='margin:0;font:15px sans-serif'>Este quadro vem de outro endereço "
                f"({FRAME}), dentro da página do jogo.</p>"
                "<script>parent.postMessage('quadro', '*');</script>", title="Quadro"),
            "/recusado": harness.page("<p>Este pedido não devia ter chegado.</p>", title="Recusado")})
        self.update = harness.Server(UPDATE_PORT, {
            "/desktop/latest.json": lambda h: self.answer_update(h, "manifest"),
            "/desktop/latest.json.minisig": lambda h: self.answer_update(h, "signature"),
            "/duvarel-demo.zip": lambda h: self.answer_update(h, "package")})

    def start(self):
        for s in (self.game, self.third, self.update):
            s.start()
        threading.Thread(target=self.pack_update, daemon=True).start()

    def pack_update(self):
        try:
            self.update_body, signature = make_update(self.folder, self.newer_client)
            self.manifest = json.dumps({
                "version": NEXT_VERSION, "notes": "Demonstração",
                "platforms": {"linux-x86_64": {"url": f"https://localhost:{UPDATE_PORT}/duvarel-demo.zip",
                                               "signature": signature}}}).encode()
            self.manifest_signature = sign_manifest(self.folder, self.manifest)
        except (OSError, subprocess.CalledProcessError) as e:
            print(f"demo: cannot make the update: {e}", file=sys.stderr, flush=True)
        self.update_ready.set()

    def answer_update(self, handler, what):
        self.update_ready.wait(60)
        if self.manifest is None:
            return answer(handler, 503, b"no update")
        if what == "manifest":
            return answer(handler, 200, self.manifest, "application/json")
        if what == "signature":
            return answer(handler, 200, self.manifest_signature)
        return answer(handler, 200, self.update_body, "application/zip")

    def stop(self):
        with self.lock:
            self.stopping = True
        for s in (self.game, self.third, self.update):
            s.stop()

    def game_page(self, handler):
        text = (self.page.replace("@NEXT@", NEXT_VERSION).replace("@FRAME@", FRAME)
                .replace("@THIRD@", THIRD).replace("@PAUSE@", str(PAUSE_SECONDS)))
        answer(handler, 200, text.encode(), "text/html; charset=utf-8")

    def seen(self, handler):
        self.shown.append(time.monotonic())
        answer(handler, 204)

    def frame_seen(self, handler):
        self.frames_shown.append(time.monotonic())
        answer(handler, 204)

    def refused_frame_asked(self):
        return "/recusado" in self.third.requests

    def pause(self, handler):
        answer(handler, 200, b"ok")

        def outage():
            time.sleep(0.2)
            with self.lock:
                if self.stopping:
                    return
                self.game.stop()
            print(f"demo: game server stopped for {PAUSE_SECONDS} s", flush=True)
            time.sleep(PAUSE_SECONDS)
            with self.lock:
                if not self.stopping:
                    self.game.start()
                    print("demo: game server back", flush=True)

        threading.Thread(target=outage, daemon=True).start()

    def update_downloaded(self):
        return "/duvarel-demo.zip" in self.update.requests


# ---- the client and its successor ---------------------------------------------------------------
def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def marked_processes(folder):
    """Processes that carry the demo's mark in their environment: its clients and whatever they
    started, the session bus a client without one starts for itself and the accessibility bus and
    its launcher included, which live on after the client."""
    mark = f"DUVAREL_DEMO_DIR={folder}".encode()
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        if int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return [pid for pid in found if pid_alive(pid)]


def end_marked_processes(folder):
    """Ends what the demo's clients left running: asked first, then made to."""
    pids = marked_processes(folder)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.monotonic() + 5
    while any(pid_alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in pids:
        if pid_alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class Clients:
    """The client the demo started and, after an update, the newer one its installer started."""

    def __init__(self, folder, servers):
        self.folder = folder
        self.servers = servers
        self.proc = None
        self.pid = None
        self.first_ended = None
        self.record_browser = False

    def env(self):
        env = dict(os.environ)
        home = os.path.join(self.folder, "home")
        user_config = env.get("XDG_CONFIG_HOME") or os.path.expanduser("~/.config")
        user_data = env.get("XDG_DATA_HOME") or os.path.expanduser("~/.local/share")
        env.pop("DUVAREL_DESKTOP_SEM_ATUALIZACAO", None)
        env.update({
            # the client's files, its engine's data and the update's download stay in the demo's folder
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "TMPDIR": os.path.join(home, "tmp"),
            # read only: the player's default browser is still found there
            "XDG_CONFIG_DIRS": user_config + ":" + (env.get("XDG_CONFIG_DIRS") or "/etc/xdg"),
            "XDG_DATA_DIRS": user_data + ":" + (env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"),
            "DUVAREL_DEMO_DIR": self.folder,
        })
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"):
            os.makedirs(env[var], exist_ok=True)
        if self.record_browser:
            install_recording_browser(env, os.path.join(self.folder, "opened.txt"))
        return env

    def start(self):
        self.proc = subprocess.Popen([os.path.join(self.folder, "client", "duvarel")], env=self.env(),
                                     stdin=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def successor(self):
        try:
            with open(os.path.join(self.folder, "client.pid")) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def alive(self):
        """Whether a demo client runs, or the update is handing over to the newer one."""
        if self.proc is not None:
            if self.proc.poll() is None:
                return True
            self.proc = None
            self.first_ended = time.monotonic()
        newer = self.successor()
        if newer is not None:
            self.pid = newer
            return pid_alive(newer)
        return self.servers.update_downloaded() and time.monotonic() - self.first_ended < 30

    def stop(self):
        pid = self.successor() if self.proc is None else self.pid
        if pid is None or not pid_alive(pid):
            return
        os.kill(pid, signal.SIGTERM)  # closes like the window's close button
        deadline = time.monotonic() + 10
        while pid_alive(pid) and time.monotonic() < deadline:
            if self.proc is not None:
                self.proc.poll()
            time.sleep(0.05)
        if pid_alive(pid):
            os.kill(pid, signal.SIGKILL)
        if self.proc is not None:
            self.proc.wait()


def install_recording_browser(env, record):
    """For the check: a default browser that writes down the addresses it is given."""
    harness.install_recording_handler(env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"], "demo-check-browser",
                                      ("http", "https"), record)


# ---- what is on screen ------------------------------------------------------------------------
def visible_windows(*args):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", *args], capture_output=True, text=True)
    return r.stdout.split()


def shows_the_game(window):
    """Whether a good part of the window shows the demo page's background."""
    r = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True)
    data = r.stdout
    if r.returncode != 0 or not data.startswith(b"P6"):
        return False
    fields, pos = [], 2
    while len(fields) < 3:  # width, height, maximum value
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    pixels = data[pos + 1:]
    total = near = 0
    for i in range(0, len(pixels) - 2, 3 * 97):  # a sample is plenty
        total += 1
        near += all(abs(pixels[i + k] - GAME_COLOUR[k]) <= 8 for k in range(3))
    return total > 0 and near / total > 0.25


def screenshot(folder, name):
    os.makedirs(os.path.join(folder, "screens"), exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, "screens", name)], capture_output=True)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# ---- run --------------------------------------------------------------------------------------
class StepFailed(Exception):
    pass


class Demo:
    def __init__(self, folder, client, newer_client, check):
        self.folder = os.path.abspath(folder)
        self.client_build = client
        self.newer_build = newer_client
        self.check = check
        started = os.environ.get("DUVAREL_DEMO_STARTED")
        self.t0 = float(started) if started else time.time()
        self.stop_requested = False

    def step(self, text):
        print(f"{time.time() - self.t0:7.1f} s  {text}", flush=True)

    def wait(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.stop_requested:
                raise StepFailed(f"{what}: interrupted")
            if not self.clients.alive():
                raise StepFailed(f"{what}: the client ended")
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        raise StepFailed(f"{what}: not within {timeout} s")

    def reset(self):
        """The demo starts over at the older client, with no trace of an earlier update."""
        client_dir = os.path.join(self.folder, "client")
        os.makedirs(client_dir, exist_ok=True)
        # the program and, beside it, its module for the engine's page processes
        shutil.rmtree(os.path.join(client_dir, "web-process"), ignore_errors=True)
        shutil.copytree(os.path.join(os.path.dirname(self.client_build), "web-process"),
                        os.path.join(client_dir, "web-process"))
        shutil.copy2(self.client_build, os.path.join(client_dir, "duvarel.new"))
        os.replace(os.path.join(client_dir, "duvarel.new"), os.path.join(client_dir, "duvarel"))
        for name in ("client.pid", "installer.log", "opened.txt"):
            try:
                os.remove(os.path.join(self.folder, name))
            except FileNotFoundError:
                pass
        shutil.rmtree(os.path.join(self.folder, "home", "tmp"), ignore_errors=True)
        if self.check:  # the same start every time: no window state, cache or storage from before
            shutil.rmtree(os.path.join(self.folder, "home"), ignore_errors=True)
            shutil.rmtree(os.path.join(self.folder, "screens"), ignore_errors=True)

    def installed(self):
        try:
            with open(os.path.join(self.folder, "installer.log")) as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    def run(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, lambda *_: setattr(self, "stop_requested", True))
        self.reset()
        self.servers = Servers(self.folder, self.newer_build)
        self.clients = Clients(self.folder, self.servers)
        self.clients.record_browser = self.check
        try:
            self.servers.start()
        except OSError as e:
            print(f"demo: cannot start the demo's servers (ports {GAME_PORT}-{THIRD_PORT}): {e}", file=sys.stderr)
            return 1
        try:
            self.clients.start()
            if self.check:
                return self.follow()
            print(f"demo: the game runs at {GAME}/jogar/ (updates at https://localhost:{UPDATE_PORT}); "
                  "close the client's window or press Ctrl+C to stop", flush=True)
            while not self.stop_requested and self.clients.alive():
                time.sleep(0.1)
            return 0
        finally:
            self.clients.stop()
            self.servers.stop()
            end_marked_processes(self.folder)
            if self.check:
                self.step("demo stopped: client and servers")

    def follow(self):
        try:
            self.step("servers and client started")
            self.wait_for_game(VERSION, 0)
            screenshot(self.folder, "game.png")
            self.frames()
            what = "update prompt"
            if os.path.lexists("/etc/duvarel/desktop-sem-atualizacao"):
                what += " (this machine switches updating off: /etc/duvarel/desktop-sem-atualizacao)"
            prompt = self.wait(what, lambda: visible_windows("--name", PROMPT_TITLE), 60)[0]
            self.step(f"update prompt shown (\"Atualizar agora\" for {NEXT_VERSION})")
            screenshot(self.folder, "prompt.png")
            shown_before = len(self.servers.shown)
            subprocess.run(["xdotool", "windowactivate", "--sync", prompt], capture_output=True)
            subprocess.run(["xdotool", "key", "Return"], capture_output=True)
            line = self.wait("update downloaded, verified and installed", self.installed, 120)
            self.step(f"update downloaded, verified and installed: {line}")
            self.wait_for_game(NEXT_VERSION, shown_before)
            pid = self.clients.pid
            running = os.path.realpath(f"/proc/{pid}/exe")
            installed = os.path.join(self.folder, "client", "duvarel")
            if running != installed or sha256(installed) != sha256(self.newer_build):
                raise StepFailed(f"newer client: process {pid} runs {running}, not the newer build")
            screenshot(self.folder, "updated.png")
            self.link_out()
            return 0
        except StepFailed as e:
            self.step(f"FAILED: {e}")
            return 1

    def frames(self):
        """The frame of the game's own server is in the page; the one from the player's own machine
        never reached its server."""
        what = "frames: the game's host let in, the player's own machine refused"
        self.wait(what + " (the game's host)", lambda: self.servers.frames_shown, 20)
        time.sleep(1)  # the refused frame asks at the same time as the other one
        if self.servers.refused_frame_asked():
            raise StepFailed(f"{what}: {THIRD} was asked for the frame")
        self.step(what)

    def link_out(self):
        """The page's first link, taken with the keyboard, goes to the browser; the game stays."""
        what = "link out opened in the default browser, the game stays"
        opened = os.path.join(self.folder, "opened.txt")
        shown_before = len(self.servers.shown)
        window = visible_windows("--pid", str(self.clients.pid), "--name", "^Duvarel$")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
        subprocess.run(["xdotool", "key", "Tab", "Return"], capture_output=True)

        def recorded():
            try:
                with open(opened) as f:
                    return f.read().split()
            except FileNotFoundError:
                return []

        self.wait(what, lambda: "https://duvarel.com/" in recorded(), 20)
        time.sleep(1)
        if len(self.servers.shown) != shown_before or not shows_the_game(window):
            raise StepFailed(f"{what}: the window left the game")
        self.step(what)

    def wait_for_game(self, version, shown_before):
        what = f"client {version} shows the demo game"

        def on_screen():
            if len(self.servers.shown) <= shown_before:
                return None
            windows = visible_windows("--pid", str(self.clients.pid), "--name", "^Duvarel$")
            return any(shows_the_game(w) for w in windows)

        self.wait(what, on_screen, 90)
        self.step(what)


def main(argv):
    if len(argv) >= 3 and argv[1] == "prepare":
        prepare(os.path.abspath(argv[2]))
        return 0
    if len(argv) >= 5 and argv[1] == "run":
        return Demo(argv[2], argv[3], argv[4], "--check" in argv[5:]).run()
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
