"""Frames a game gets: five engines' own documented examples (three.js with shadows, Phaser's
Arcade physics with 300 bodies on WebGL, PixiJS with 500 sprites on WebGL, Babylon.js with PBR
materials and shadows, PlayCanvas's first application), installed from npm into a cache folder
(never committed), served by a local HTTPS server, run in the client, in `chromium --app
--ignore-gpu-blocklist` (ANGLE on the same Mesa) and in the bare engine (bare_window.cpp, its
sandbox on), in turn, several rounds. Per engine and program: the frames the page was given
(requestAnimationFrame) in 20 s after a 3 s warm-up, the p50/p95/p99 of the gaps between them,
the X server's CPU per frame and the program's own (all its processes); then medians and the
ratios.

Run it pinned to a few processors; it installs the engines (with the network) and then runs itself
inside a world of its own (shell/tests/e2e/isolated: display, window manager, no network):
    taskset -c 11-14 python3 bench/frames.py [rounds] [engines...]
Needs the end-to-end build, the bare engine (cmake --build --preset release --target bare_window),
chromium and npm."""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from common import ROOT, cpu_seconds, end_tree, harness, median, process_tree

HERE = os.path.join(ROOT, "bench", "frames")
# The programs to run, in this order (client, chromium, bare; all by default): FRAMES_PROGRAMS.
CACHE = os.environ.get("DUVAREL_BENCH_ENGINES") or os.path.join(
    os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "duvarel", "bench-engines")
PACKAGES = ["three", "phaser", "pixi.js", "babylonjs", "playcanvas"]
ENGINES = ["three", "phaser", "pixi", "babylon", "playcanvas"]
BARE = os.path.join(ROOT, "build", "bare_window")
SPAN_S = 20


def install_engines():
    modules = os.path.join(CACHE, "node_modules")
    if not all(os.path.isdir(os.path.join(modules, p)) for p in PACKAGES):
        os.makedirs(CACHE, exist_ok=True)
        subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", CACHE, *PACKAGES], check=True,
                       stdout=subprocess.DEVNULL)
    versions = {}
    for p in PACKAGES:
        with open(os.path.join(modules, p, "package.json")) as f:
            versions[p] = json.load(f)["version"]
    return modules, versions


def x_server():
    """This world's X server: a child of the world's own script (isolated), which runs this
    program under its session bus."""
    world = int(open(f"/proc/{os.getppid()}/stat").read().rsplit(")", 1)[1].split()[1])
    for pid in process_tree(world):
        try:
            if open(f"/proc/{pid}/comm").read().strip() == "Xvfb":
                return pid
        except OSError:
            pass
    raise RuntimeError("no X server of this world's own")


class Bench:
    def __init__(self, modules):
        self.modules = modules
        self.page = None
        self.program = None
        self.done = threading.Event()
        self.result = None
        self.x = x_server()
        # further clients to compare (an older build), NAME=PATH,...: DUVAREL_FRAMES_CLIENTS
        self.clients = dict(item.partition("=")[::2] for item in
                            filter(None, os.environ.get("DUVAREL_FRAMES_CLIENTS", "").split(",")))
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def send(self, status, kind, body):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/jogar/":
                    return self.send(200, "text/html; charset=utf-8", open(bench.page, "rb").read())
                if path == "/jogar/measure.js":
                    return self.send(200, "text/javascript", open(os.path.join(HERE, "measure.js"), "rb").read())
                if path.startswith("/jogar/lib/") and ".." not in path:
                    file = os.path.join(bench.modules, path[len("/jogar/lib/"):])
                    if os.path.isfile(file):
                        kind = "text/javascript" if file.endswith(("js", "mjs")) else "application/octet-stream"
                        return self.send(200, kind, open(file, "rb").read())
                self.send(404, "text/plain", b"")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                self.send(200, "text/plain", b"")
                if self.path == "/begin":
                    bench.begin = (cpu_seconds([bench.x]), cpu_seconds(process_tree(bench.program)))
                elif self.path == "/result":
                    bench.end = (cpu_seconds([bench.x]), cpu_seconds(process_tree(bench.program)))
                    bench.result = json.loads(body)
                    bench.done.set()

        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(f"{harness.FIXTURE}/server.crt", f"{harness.FIXTURE}/server.key")
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", harness.GAME_PORT), Handler)
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def run(self, engine, program, home):
        self.page = os.path.join(HERE, f"{engine}.html")
        self.done.clear()
        self.result = None
        self.begin = self.end = None
        url = f"{harness.GAME}/jogar/"
        env = dict(os.environ)
        if program == "client" or program in self.clients:
            # the test build's probe without its command folder: it reads none every 20 ms
            c = harness.Client(home, env={"DUVAREL_TEST_CONTROL": None}, binary=self.clients.get(program))
            c.start()
            proc = c.proc
        elif program == "chromium":
            proc = subprocess.Popen(["chromium", "--no-sandbox", f"--user-data-dir={home}/chromium", "--no-first-run",
                                     "--ignore-certificate-errors", "--ignore-gpu-blocklist", "--window-size=1280,856",
                                     f"--app={url}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            env["BARE_SANDBOX"] = "1"
            proc = subprocess.Popen([BARE, url, f"{harness.FIXTURE}/server.crt"], env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.program = proc.pid
        try:
            finished = self.done.wait(SPAN_S + 40)
        finally:
            end_tree(proc)
        if not finished:
            return {"error": "no result"}
        r = self.result
        if "frames" in r and self.begin and self.end:
            r["x_ms_per_frame"] = (self.end[0] - self.begin[0]) * 1000 / max(1, r["frames"])
            r["cpu_s"] = self.end[1] - self.begin[1]
        return r


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    engines = sys.argv[2:] or ENGINES
    modules, versions = install_engines()
    if os.environ.get("DUVAREL_ISOLATED") != "1":
        world = os.path.join(ROOT, "shell", "tests", "e2e", "isolated")
        env = {**os.environ, "DUVAREL_BENCH_ENGINES": CACHE, "PYTHONUNBUFFERED": "1"}
        sys.exit(subprocess.run([world, sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env).returncode)
    print("engines:", ", ".join(f"{p} {v}" for p, v in versions.items()))
    bench = Bench(modules)
    programs = ["client", *bench.clients, "chromium"] + (["bare"] if os.path.exists(BARE) else [])
    if os.environ.get("FRAMES_PROGRAMS"):
        programs = os.environ["FRAMES_PROGRAMS"].split(",")
    rows = {}
    for r in range(rounds):
        for engine in engines:
            for program in programs:
                home = tempfile.mkdtemp(prefix="duvarel-frames-")
                try:
                    res = bench.run(engine, program, home)
                finally:
                    shutil.rmtree(home, ignore_errors=True)
                load = open("/proc/loadavg").read().split()[0]
                if "frames" not in res:
                    print(f"round {r + 1} {engine:10} {program:8} failed: {res.get('error')} (load {load})", flush=True)
                    continue
                gaps = res["gaps"]
                row = (res["frames"], percentile(gaps, 0.5), percentile(gaps, 0.95), percentile(gaps, 0.99),
                       res.get("x_ms_per_frame", float("nan")),
                       res.get("cpu_s", float("nan")) * 1000 / max(1, res["frames"]))
                rows.setdefault((engine, program), []).append(row)
                print(f"round {r + 1} {engine:10} {program:8} {row[0]:5d} frames  p50 {row[1]:5.1f}  p95 {row[2]:5.1f}"
                      f"  p99 {row[3]:6.1f} ms  X {row[4]:.2f} ms/frame  own CPU {row[5]:.1f} ms/frame"
                      f"  {res['width']}x{res['height']}"
                      f"  (load {load})", flush=True)
    print(f"\nmedians over {rounds} rounds; frames in {SPAN_S} s, gaps in ms, X server CPU ms per frame")
    print("| engine | " + " | ".join(f"{p} frames (p50/p95/p99) X" for p in programs) +
          " | client / chromium | client / bare |")
    print("|---" * (len(programs) + 3) + "|")
    for engine in engines:
        cells, frames = [], {}
        for p in programs:
            got = rows.get((engine, p))
            if not got:
                cells.append("-")
                continue
            m = [median([g[i] for g in got]) for i in range(5)]
            frames[p] = m[0]
            cells.append(f"{m[0]:.0f} ({m[1]:.1f}/{m[2]:.1f}/{m[3]:.1f}) {m[4]:.2f}")
        ratio = lambda a, b: f"{frames[a] / frames[b]:.2f}" if a in frames and frames.get(b) else "-"
        print(f"| {engine} | " + " | ".join(cells) + f" | {ratio('client', 'chromium')} | {ratio('client', 'bare')} |")
    bench.httpd.shutdown()


if __name__ == "__main__":
    main()
