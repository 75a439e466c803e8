"""What a web game gets from the client's engine, seen by a page of the game itself: threads on a
page sent cross-origin isolated (a real threaded C program built here by emscripten), the media a
game ships (real files ffmpeg makes here), WebGL in a worker, the storage estimate, the wake lock,
and what the engine does not have; Esc that stays with a game in its full screen, the desktop kept
awake while the game fills it (seen by a recording session manager on the world's bus), and no
frames drawn for a window nobody can see."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import ClientTest, GAME, page, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SHIPPED_CLIENT = os.environ.get("DUVAREL_NO_UPDATE_CLIENT", "")  # built as shipped: no threads

GAME_URL = GAME + "/jogar/"
ISOLATED = {"Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp"}

# The page's own look at what it can use; each answer is a short text, so a failure shows what the
# page saw. It runs once, its result in window.report.
REPORT = r"""
window.report = null;
(async function () {
  var r = {};
  function within(ms, promise) {
    return Promise.race([promise, new Promise(function (ok) { setTimeout(function () { ok('no answer'); }, ms); })]);
  }
  function worker(source) {
    return new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  }
  r.isolated = String(self.crossOriginIsolated);
  r.sharedArrayBuffer = typeof SharedArrayBuffer;
  r.sharedMemoryToWorker = await within(5000, new Promise(function (ok) {
    try {
      var memory = new WebAssembly.Memory({initial: 1, maximum: 1, shared: true});
      var w = worker("onmessage = function (e) { var a = new Int32Array(e.data.buffer);" +
                     " Atomics.store(a, 0, 7); Atomics.notify(a, 0); postMessage('stored'); };");
      w.onerror = function (e) { ok('worker error ' + e.message); };
      w.onmessage = function () { ok(String(new Int32Array(memory.buffer)[0])); };
      w.postMessage(memory);
    } catch (e) { ok(e.name); }
  }));
  var media = {
    aac: 'audio/mp4; codecs="mp4a.40.2"', h264: 'video/mp4; codecs="avc1.42E01E"',
    av1: 'video/mp4; codecs="av01.0.04M.08"', mp3: 'audio/mpeg'
  };
  var probe = document.createElement('video');
  for (var name in media) {
    r['canPlay ' + name] = probe.canPlayType(media[name]) || '""';
    r['mediaSource ' + name] = String(!!(self.MediaSource && MediaSource.isTypeSupported(media[name])));
  }
  for (var codec of [['h264', 'avc1.42E01E'], ['av1', 'av01.0.04M.08']]) {
    try {
      r['webCodecs ' + codec[0]] = self.VideoDecoder ?
        String((await VideoDecoder.isConfigSupported({codec: codec[1], codedWidth: 160, codedHeight: 120})).supported) :
        'absent';
    } catch (e) { r['webCodecs ' + codec[0]] = e.name; }
  }
  r.webglInWorker = await within(10000, new Promise(function (ok) {
    var w = worker("try { var c = new OffscreenCanvas(8, 8), g = c.getContext('webgl2');" +
                   " postMessage(g ? 'webgl2' : 'null'); } catch (e) { postMessage(e.name); }");
    w.onmessage = function (e) { ok(e.data); };
    w.onerror = function (e) { ok('worker error ' + e.message); };
  }));
  r.storage = typeof navigator.storage;
  if (navigator.storage && navigator.storage.estimate) {
    try { r.storageQuota = String((await navigator.storage.estimate()).quota); }
    catch (e) { r.storageQuota = e.name; }
    try { r.persist = String(await within(5000, navigator.storage.persist())); }
    catch (e) { r.persist = e.name; }
  }
  r.wakeLock = navigator.wakeLock ? await within(5000, navigator.wakeLock.request('screen').then(
    function (lock) { window.wakeLockSentinel = lock; return 'granted'; }, function (e) { return e.name; })) : 'absent';
  r.keyboardLock = typeof navigator.keyboard;
  r.webRTC = typeof RTCPeerConnection;
  r.webGPU = typeof navigator.gpu;
  window.report = r;
})(); 0
"""



def threaded_page(threads):
    """The emscripten program's page: its printed line goes to window.printed."""
    return page("<script>var Module = {arguments: ['%d'], print: function (t) { window.printed = t; },"
                " printErr: function (t) { window.printedErr = t; }};</script>"
                "<script src=threads.js></script>" % threads)


def ffmpeg(out, *args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args, out], check=True)


class WebPlatform(ClientTest):
    def start_game(self, routes=None, headers=ISOLATED, **kw):
        return self.play({k: self.with_headers(v, headers) for k, v in
                          {"/jogar/": page("<h1 id=jogo>Jogo</h1>"), **(routes or {})}.items()}, **kw)

    @staticmethod
    def with_headers(route, headers):
        status, own, body = route
        return status, {**own, **headers}, body

    def report(self, c):
        c.js(REPORT)
        return wait_for(lambda: c.js("window.report"), 60, "the page's report")

    def go(self, c, path):
        c.js(f"location.href = {json.dumps(path)}; 0")
        c.wait_event(r"^finished " + GAME + path + "$", timeout=30)


class Threads(WebPlatform):
    @classmethod
    def setUpClass(cls):
        # a real threaded C program, built here by Debian's emscripten (its JavaScript tools read
        # Debian's node modules)
        cls.build = tempfile.mkdtemp(prefix="duvarel-threads-")
        # Debian's prebuilt libraries, read only; nothing written outside the build's folder
        env = {**os.environ, "NODE_PATH": "/usr/share/nodejs", "EM_CACHE": "/usr/share/emscripten/cache",
               "HOME": cls.build, "TMPDIR": cls.build}
        subprocess.run(["emcc", "-O2", "-pthread", "-sPTHREAD_POOL_SIZE=4", os.path.join(HERE, "web_platform", "threads.c"),
                        "-o", os.path.join(cls.build, "threads.js")], check=True, env=env, cwd=cls.build)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.build, ignore_errors=True)

    def program(self):
        routes = {}
        for name, kind in (("threads.js", "text/javascript"), ("threads.worker.js", "text/javascript"),
                           ("threads.wasm", "application/wasm")):
            with open(os.path.join(self.build, name), "rb") as f:
                routes["/jogar/" + name] = (200, {"Content-Type": kind}, f.read())
        routes["/jogar/um"] = threaded_page(1)
        routes["/jogar/quatro"] = threaded_page(4)
        return routes

    def test_a_threaded_program_runs_on_an_isolated_page(self):
        c = self.start_game(self.program())
        results = {}
        for path, threads in (("/jogar/um", 1), ("/jogar/quatro", 4)):
            self.go(c, path)
            line = wait_for(lambda: c.js("window.printed || window.printedErr || null"), 120, "the program's result")
            fields = dict(part.split("=") for part in line.split())
            self.assertEqual(fields["threads"], str(threads), line)
            results[threads] = fields
        # the same work split over 1 and over 4 threads comes to the same total
        self.assertEqual(results[1]["total"], results[4]["total"])
        print(f"\nthreaded program: 1 thread {results[1]['ms']} ms, 4 threads {results[4]['ms']} ms "
              f"({os.cpu_count()} processors)")

    def test_shared_memory_reaches_a_worker(self):
        # The engine gives SharedArrayBuffer to every page of the process or to none: a page that is
        # not cross-origin isolated gets it too (said in the README).
        for name, headers, isolated in (("isolated", ISOLATED, "true"), ("not isolated", {}, "false")):
            with self.subTest(name):
                c = self.start_game(headers=headers)
                r = self.report(c)
                self.assertEqual((r["isolated"], r["sharedArrayBuffer"], r["sharedMemoryToWorker"]),
                                 (isolated, "function", "7"))
                c.kill()
                self.tearDown()
                self.setUp()

    def test_the_shipped_configuration_gives_no_threads(self):
        if not SHIPPED_CLIENT:
            self.skipTest("DUVAREL_NO_UPDATE_CLIENT is not set")
        c = self.start_game(binary=SHIPPED_CLIENT)
        r = self.report(c)
        self.assertEqual((r["isolated"], r["sharedArrayBuffer"], r["sharedMemoryToWorker"]),
                         ("true", "undefined", "DataCloneError"))
        self.assertIn("; threads off;", c.stderr_text())


# What a real file must do in the page: play to its end (audio and video elements), or be taken by
# Media Source (fragmented files), or be decoded by WebCodecs.
PLAY = r"""window.played = null;
(function () {
  var m = document.createElement(%s); m.muted = true; m.src = %s;
  m.onended = function () { window.played = 'ended ' + m.duration.toFixed(1); };
  m.onerror = function () { window.played = 'error ' + (m.error && m.error.code); };
  document.body.appendChild(m); m.play().catch(function (e) { window.played = e.name; });
})(); 0"""
MSE = r"""window.played = null;
(async function () {
  try {
    // the element kept in the page: one collected as garbage would close its source under the test
    var ms = new MediaSource(), v = document.createElement('video'); v.src = URL.createObjectURL(ms);
    document.body.appendChild(v);
    await new Promise(function (ok) { ms.onsourceopen = ok; });
    var sb = ms.addSourceBuffer(%s), data = await (await fetch(%s)).arrayBuffer();
    sb.appendBuffer(data);
    await new Promise(function (ok, no) { sb.onupdateend = ok; sb.onerror = function () { no(new Error('append')); }; });
    window.played = 'buffered ' + sb.buffered.end(0).toFixed(1);
  } catch (e) { window.played = e.name + ' ' + e.message; }
})(); 0"""


class Media(WebPlatform):
    FILES = {
        # name: (ffmpeg's arguments, type)
        "tone.m4a": (["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"], "audio/mp4"),
        "tone.mp3": (["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame"], "audio/mpeg"),
        "h264.mp4": (["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libx264",
                      "-profile:v", "baseline", "-pix_fmt", "yuv420p"], "video/mp4"),
        "av1.mp4": (["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libaom-av1",
                     "-cpu-used", "8", "-pix_fmt", "yuv420p"], "video/mp4"),
        "h264-fragments.mp4": (["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libx264",
                                "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-movflags",
                                "frag_keyframe+empty_moov+default_base_moof"], "video/mp4"),
        "aac-fragments.m4a": (["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", "-movflags",
                               "frag_keyframe+empty_moov+default_base_moof"], "audio/mp4"),
    }

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="duvarel-media-")
        cls.routes = {}
        for name, (args, kind) in cls.FILES.items():
            out = os.path.join(cls.folder, name)
            ffmpeg(out, *args)
            with open(out, "rb") as f:
                cls.routes["/jogar/" + name] = (200, {"Content-Type": kind}, f.read())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_media_a_game_ships(self):
        c = self.start_game(self.routes)
        cases = [
            ("AAC", PLAY % ("'audio'", "'tone.m4a'"), "ended 2.0"),
            ("MP3", PLAY % ("'audio'", "'tone.mp3'"), "ended 2."),
            ("H.264", PLAY % ("'video'", "'h264.mp4'"), "ended 2.0"),
            ("AV1", PLAY % ("'video'", "'av1.mp4'"), "ended 2.0"),
            ("H.264 through Media Source", MSE % ("'video/mp4; codecs=\"avc1.42C00D\"'", "'h264-fragments.mp4'"),
             "buffered 2.0"),
            ("AAC through Media Source", MSE % ("'audio/mp4; codecs=\"mp4a.40.2\"'", "'aac-fragments.m4a'"),
             "buffered 2."),
        ]
        for name, script, expected in cases:
            with self.subTest(name):
                c.js(script)
                played = wait_for(lambda: c.js("window.played"), 30, name)
                self.assertTrue(played.startswith(expected), played)
        r = self.report(c)
        for key in ("canPlay aac", "canPlay h264", "canPlay av1"):
            self.assertEqual(r[key], "probably", key)
        self.assertIn(r["canPlay mp3"], ("maybe", "probably"))
        for key in ("mediaSource aac", "mediaSource h264", "mediaSource av1", "mediaSource mp3", "webCodecs h264",
                    "webCodecs av1"):
            self.assertEqual(r[key], "true", key)


class Features(WebPlatform):
    def test_webgl_in_workers_wake_lock_and_what_the_engine_lacks(self):
        c = self.start_game()
        r = self.report(c)
        self.assertEqual(r["webglInWorker"], "webgl2")
        self.assertEqual(r["wakeLock"], "granted")
        self.assertEqual((r["webRTC"], r["webGPU"]), ("undefined", "undefined"))  # not in Debian's engine
        line = [l for l in c.stderr_text().splitlines() if l.startswith("recursos da página: ")]
        self.assertEqual(len(line), 1, c.stderr_text())
        for said in ("WebKitGTK 2.", "threads on", "media AAC/H.264/MP3 on, AV1 on", "WebGL in workers on",
                     "storage estimate on", "WebRTC absent", "WebGPU absent"):
            self.assertIn(said, line[0])

    def test_the_storage_estimate_tells_the_bound_the_client_keeps(self):
        # a tenth of the profile's volume, and never more than 1 GiB (the engine alone says 16 GiB
        # for a bound of 1 GiB, 1.6 GiB for one of 410 MiB)
        for size in (64 << 20, 4 << 30, 64 << 30):
            with self.subTest(volume=size):
                volume = self.small_volume(f"volume-{size}", size)
                c = self.client(home=volume)
                if not self.servers:
                    self.game = self.server(routes={"/jogar/": page("<h1>Jogo</h1>")})
                c.start()
                c.wait_event(r"^finished " + GAME_URL + "$", timeout=30)
                c.js("window.estimate = null; navigator.storage.estimate().then(function (e) {"
                     " window.estimate = [e.quota, e.usage]; }); 0")
                quota, usage = wait_for(lambda: c.js("window.estimate"), 10, "the estimate")
                self.assertEqual(quota, min(size // 10, 1 << 30))
                self.assertGreaterEqual(usage, 0)
                c.kill()


class RecordsInhibitions:
    """A recording session manager on the test world's bus: the desktop's idle inhibitions asked
    of it, one line each ("ready" first)."""

    def setUp(self):
        super().setUp()
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            self.skipTest("the recording session manager needs the test world's own session bus")
        self.record = os.path.join(self.home, "session-manager.txt")
        # Debian's Python, whose GObject bindings the service uses
        self.manager = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "web_platform", "session_manager.py"),
                                         self.record])
        self.addCleanup(self.manager.wait)
        self.addCleanup(self.manager.terminate)
        wait_for(lambda: "ready" in self.calls(), 10, "the recording session manager")

    def calls(self):
        try:
            with open(self.record) as f:
                return f.read().split("\n")[:-1]
        except FileNotFoundError:
            return []

    def key(self, c, *keys):
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        subprocess.run(["xdotool", "key", *keys], capture_output=True)

    def wait_calls(self, c, expected, what):
        return wait_for(lambda: [l.split()[0] for l in self.calls()[1:]] == expected, 10,
                        lambda: f"{what}: {self.calls()[1:]}")


class KeepAwake(RecordsInhibitions, WebPlatform):
    def test_the_screen_stays_awake_while_the_game_fills_it(self):
        c = self.start_game()
        time.sleep(1)
        self.assertEqual(self.calls()[1:], [])  # a game in a window: the desktop decides
        self.key(c, "F11")
        self.wait_calls(c, ["Inhibit"], "F11")
        inhibit = self.calls()[1].split()
        self.assertEqual(inhibit[2], "8")  # idle only: logging out and switching users stay the player's
        self.assertIn("Jogo em andamento", self.calls()[1])
        self.key(c, "F11")
        self.wait_calls(c, ["Inhibit", "Uninhibit"], "F11 again")
        self.assertEqual(self.calls()[2].split()[1], inhibit[1])
        # the page's own full screen, then the window minimized
        c.js("document.getElementById('jogo').onclick = function () {"
             " document.documentElement.requestFullscreen(); }; 0")
        c.click("#jogo")
        self.wait_calls(c, ["Inhibit", "Uninhibit", "Inhibit"], "the page's full screen")
        subprocess.run(["xdotool", "windowminimize", "--sync", c.window_id()], capture_output=True)
        self.wait_calls(c, ["Inhibit", "Uninhibit", "Inhibit", "Uninhibit"], "minimized")
        # back on screen, still in full screen, and closed
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        self.wait_calls(c, ["Inhibit", "Uninhibit", "Inhibit", "Uninhibit", "Inhibit"], "shown again")
        self.assertEqual(c.close(), 0)
        self.assertEqual(self.calls()[-1].split()[0], "Uninhibit")


KEYS = ("window.keys = []; ['keydown', 'keyup'].forEach(function (type) { document.addEventListener(type,"
        " function (e) { window.keys.push(type + ' ' + e.key + ' ' + e.keyCode); }); });"
        " document.getElementById('jogo').onclick = function () { document.documentElement.requestFullscreen(); }; 0")


class Escape(WebPlatform):
    def key(self, c, *keys):
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        subprocess.run(["xdotool", *keys], capture_output=True)

    def fullscreen(self, c):
        return json.loads(c._ask("!geometry"))["fullscreen"] and c.js("document.fullscreenElement !== null")

    def test_esc_stays_with_the_game_in_its_full_screen(self):
        c = self.start_game()
        c.js(KEYS)
        c.click("#jogo")
        wait_for(lambda: self.fullscreen(c), 10, "the page in full screen")
        _, notice = c.wait_event(r"^fullscreen-notice shown ")
        self.assertTrue(notice.endswith("Mantenha Esc pressionado para sair da tela cheia"), notice)
        # a short Esc is the game's: its menu opens, the screen stays full
        self.key(c, "key", "Escape")
        wait_for(lambda: c.js("window.keys") == ["keydown Escape 27", "keyup Escape 27"], 5,
                 lambda: f"the page's Esc; it saw {c.js('window.keys')}")
        time.sleep(2)
        self.assertTrue(self.fullscreen(c))
        # other keys as ever
        # F, which the engine takes to leave its full screen too, is the game's as well
        self.key(c, "key", "f")
        wait_for(lambda: c.js("window.keys")[-2:] == ["keydown f 70", "keyup f 70"], 5,
                 lambda: f"f; {c.js('window.keys')}")
        time.sleep(1)
        self.assertTrue(self.fullscreen(c))
        # held, it leaves
        c.js("window.keys = []; 0")
        self.key(c, "keydown", "Escape")
        wait_for(lambda: not json.loads(c._ask("!geometry"))["fullscreen"], 5, "full screen left by a held Esc")
        self.key(c, "keyup", "Escape")
        self.assertEqual(c.js("window.keys")[0], "keydown Escape 27")
        c.wait_event(r"^fullscreen left by a held Esc$")

    def test_in_the_windows_own_full_screen_esc_goes_to_the_page(self):
        c = self.start_game()
        c.js(KEYS)
        self.key(c, "key", "F11")
        wait_for(lambda: json.loads(c._ask("!geometry"))["fullscreen"], 10, "F11's full screen")
        c.js("window.keys = []; 0")
        self.key(c, "key", "Escape")
        wait_for(lambda: c.js("window.keys") == ["keydown Escape 27", "keyup Escape 27"], 5,
                 lambda: f"the page's Esc; it saw {c.js('window.keys')}")
        time.sleep(1)
        self.assertTrue(json.loads(c._ask("!geometry"))["fullscreen"])
        self.assertEqual(c.count_events(r"^fullscreen-notice shown"), 0)


# a plain window from Debian's Python and GTK, at a place and size given
COVER = """import sys, gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk
x, y, w, h = map(int, sys.argv[1:]); win = Gtk.Window(); win.set_title('cover'); win.set_decorated(False)
win.move(x, y); win.resize(w, h); win.set_keep_above(True); win.show_all(); Gtk.main()"""


class Covered(WebPlatform):
    def cover(self, *geometry):
        window = subprocess.Popen(["/usr/bin/python3", "-c", COVER, *map(str, geometry)])
        self.addCleanup(window.wait)
        self.addCleanup(window.terminate)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^cover$"],
                                        capture_output=True).returncode == 0, 10, "the covering window")
        return window

    def drawing(self, c):
        before = c.js("window.drawn")
        time.sleep(0.5)
        return c.js("window.drawn") > before

    def test_a_game_wholly_covered_draws_nothing_until_it_shows_again(self):
        c = self.start_game()
        c.js("window.drawn = 0; (function frame() { window.drawn += 1; requestAnimationFrame(frame); })(); 0")
        self.assertTrue(self.drawing(c))
        # a window over a corner of the game: it goes on
        corner = self.cover(0, 0, 200, 150)
        time.sleep(1)
        self.assertTrue(self.drawing(c))
        self.assertEqual(c.js("document.visibilityState"), "visible")
        corner.terminate()
        # a window over all of it: the page is hidden and draws nothing, as when minimized
        whole = self.cover(0, 0, 1600, 1000)
        wait_for(lambda: c.js("document.visibilityState") == "hidden", 10, "the covered page hidden")
        self.assertFalse(self.drawing(c))
        whole.terminate()
        wait_for(lambda: c.js("document.visibilityState") == "visible", 10, "the page shown again")
        self.assertTrue(self.drawing(c))


if __name__ == "__main__":
    unittest.main()
