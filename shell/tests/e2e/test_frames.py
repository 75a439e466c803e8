"""Frames inside the game load and navigate freely; every top-level way out of the game is
stopped before its request leaves the machine and reaches the default browser instead. The game
is served on localhost, a third party on an address of the internet's (another site), given to
this test world's loopback."""
import os
import subprocess
import time
import unittest

from harness import ClientTest, GAME, GAME_PORT, page, wait_for

THIRD_PORT = 48447
THIRD_HOST = "198.51.100.10"  # an address for documentation: no one's
THIRD = f"https://{THIRD_HOST}:{THIRD_PORT}"

GAME_PAGE = page(f"""
<h1 id=game>Jogo</h1>
<a id=link href="{THIRD}/link">link</a>
<form id=get action="{THIRD}/form-get" method=get><input name=q value=1></form>
<form id=post action="{THIRD}/form-post" method=post><input name=q value=1></form>
<iframe id=widget src="{THIRD}/widget" width=60 height=60></iframe>
<iframe id=srcdoc srcdoc="<p id=inside>srcdoc</p>" width=60 height=60></iframe>
<iframe id=empty src="about:blank" width=60 height=60></iframe>
<iframe id=data src="data:text/html,<p>data</p>" width=60 height=60></iframe>
<iframe id=breaks-out srcdoc="<p>x</p>" width=60 height=60></iframe>
<script>
  var b = new Blob(["<p id=blob>blob</p>"], {{type: "text/html"}});
  var f = document.createElement("iframe");
  f.id = "blob"; f.src = URL.createObjectURL(b); document.body.appendChild(f);
</script>
""")

WIDGET = page("""<p id=w>widget</p><a id=next href="/widget-link">link</a>
<form id=f action="/widget-form"><input name=a value=1></form>
<script>
  var step = location.hash;
  if (!sessionStorage.getItem("feito")) {
    sessionStorage.setItem("feito", "1");
    setTimeout(function () { location.href = "/widget-script"; }, 50);
  }
</script>""")


class Frames(ClientTest):
    def setUp(self):
        super().setUp()
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            self.skipTest("the third party needs the test world's own network")
        subprocess.run(["ip", "addr", "replace", f"{THIRD_HOST}/32", "dev", "lo"], check=True)
        self.game = self.server(GAME_PORT, {
            "/jogar/": GAME_PAGE,
            "/jogar/leave": (302, {"Location": f"{THIRD}/redirect"}, b""),
            "/jogar/leave-the-game": (302, {"Location": "/shop/"}, b""),
            "/jogar/api": (200, {"Content-Type": "application/json"}, b"{}"),
        })
        frame_page = page("<p>frame</p>")
        self.third = self.server(THIRD_PORT, {
            "/widget": WIDGET, "/widget-script": frame_page, "/widget-link": frame_page,
            "/widget-form": frame_page, "/widget-redirect": (302, {"Location": "/widget-after"}, b""),
            "/widget-after": frame_page,
        }, host=THIRD_HOST)
        self.c = self.client().start()
        self.c.wait_event(r"^finished " + GAME + "/jogar/$")
        self.c.wait_uri(GAME + "/jogar/")  # the start page in front has given way

    def asked(self, path):
        return any(r.split("?")[0] == path for r in self.third.requests)

    # ---- frames ---------------------------------------------------------------------------
    def test_frames_load_and_navigate_themselves(self):
        c = self.c
        wait_for(lambda: self.asked("/widget") and self.asked("/widget-script"), 10,
                 lambda: f"the third-party frame and its own navigation; asked: {self.third.requests}")
        self.assertEqual(c.js("document.getElementById('srcdoc').contentDocument.getElementById('inside')"
                              ".textContent"), "srcdoc")
        self.assertEqual(c.js("document.getElementById('empty').contentDocument.URL"), "about:blank")
        self.assertEqual(c.js("document.getElementById('blob').contentDocument.getElementById('blob').textContent"),
                         "blob")
        # the frame goes elsewhere by script, by a link, by a form and through a redirect
        c.js("document.getElementById('widget').src = '%s/widget-redirect'; 0" % THIRD)
        wait_for(lambda: self.asked("/widget-after"), 10, "the frame's redirect")
        self.assertEqual(c.opened(), [])  # a frame's load never opens a browser tab
        self.assertEqual(c.uri(), GAME + "/jogar/")

    # ---- every top-level way out ------------------------------------------------------------
    last_hand_over = 0.0

    def leave(self, action, external, contacted_path=None):
        c = self.c
        # a page's own hand-overs, without the player's input, go out one every 2 seconds
        time.sleep(max(0.0, self.last_hand_over + 2.1 - time.monotonic()))
        before = len(c.opened())
        start = time.monotonic()
        action()
        wait_for(lambda: len(c.opened()) > before, 10, f"{external} in the default browser")
        took = time.monotonic() - start
        self.last_hand_over = time.monotonic()
        time.sleep(0.5)
        self.assertEqual(c.opened()[before:], [external])
        self.assertEqual(c.uri(), GAME + "/jogar/")
        self.assertEqual(c.js("document.getElementById('game').textContent"), "Jogo")  # the game as it was
        # the game, and at most the start page before it: nothing else shown (a start page whose
        # process starts late can give way before it commits)
        self.assertEqual(c.count_events(r"^committed (?!duvarel://localhost/index\.html$)"), 1)
        if contacted_path:
            self.assertFalse(self.asked(contacted_path), f"{contacted_path} reached the third party")
        return took

    def test_every_top_level_way_out_reaches_the_browser_before_the_network(self):
        c = self.c
        cases = [
            ("link", lambda: c.click("#link"), f"{THIRD}/link", "/link"),
            ("form GET", lambda: c.js("document.getElementById('get').submit(); 0"), f"{THIRD}/form-get?q=1",
             "/form-get"),
            ("form POST", lambda: c.js("document.getElementById('post').submit(); 0"), f"{THIRD}/form-post",
             "/form-post"),
            ("script from a timer", lambda: c.js(f"setTimeout(function () {{ location.href = '{THIRD}/timer'; }}, 10); 0"),
             f"{THIRD}/timer", "/timer"),
            ("script after a fetch", lambda: c.js(f"fetch('/jogar/api').then(function () {{ location.href = '{THIRD}/pagar'; }}); 0"),
             f"{THIRD}/pagar", "/pagar"),
            ("server redirect out", lambda: c.js("location.href = '/jogar/leave'; 0"), f"{THIRD}/redirect",
             "/redirect"),
            ("server redirect out of the game path", lambda: c.js("location.href = '/jogar/leave-the-game'; 0"),
             GAME + "/shop/", None),
            ("a frame sets top.location", lambda: c.js(
                f"document.getElementById('breaks-out').contentWindow.eval(\"top.location = '{THIRD}/top'\"); 0"),
             f"{THIRD}/top", "/top"),
        ]
        took = {}
        for name, action, external, path in cases:
            with self.subTest(name):
                took[name] = self.leave(action, external, path)
        self.assertNotIn("/shop/", self.game.requests)
        # the same address refused again within seconds reaches the browser once, later again
        self.leave(lambda: c.js(f"location.href = '{THIRD}/again'; 0"), f"{THIRD}/again", "/again")
        c.js(f"location.href = '{THIRD}/again'; 0")
        time.sleep(1.0)
        self.assertEqual(c.opened().count(f"{THIRD}/again"), 1)
        self.assertEqual(c.uri(), GAME + "/jogar/")
        time.sleep(2.5)
        self.leave(lambda: c.js(f"location.href = '{THIRD}/again'; 0"), f"{THIRD}/again", "/again")
        print("\n    figures: refused navigation -> browser, seconds: " +
              ", ".join(f"{k} {v:.2f}" for k, v in took.items()))


if __name__ == "__main__":
    unittest.main()
