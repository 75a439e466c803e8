"""Behind a proxy the game and the updater go the same way. The client runs in a network
namespace whose only way out is a logging proxy (HTTP CONNECT and SOCKS5); its game and update
servers have a name that is not loopback (desktops skip proxies for loopback by default), which only
the proxy can reach. For each way a player sets up a proxy (environment variables, GNOME's settings
read through the session's dconf, both), either both the game's and the updater's tunnels show in
the proxy's log or neither does, and the outage page never has the update prompt on top."""
import json
import os
import re
import subprocess
import tempfile
import unittest

from harness import ERROR_PAGE, ClientTest, LoggingProxy, GAME_PORT, UPDATE_PORT, page, wait_for

PROXY_CLIENT = os.environ.get("DUVAREL_PROXY_CLIENT", "")
HOST = "jogo.duvarel.test"
GAME = f"https://{HOST}:{GAME_PORT}/jogar/"
HOP_PORT = 48445  # the manifest's address redirects here: every hop asks the system for its proxy
NS = "duvarel-proxy"
OUTER, INNER = "10.77.0.1", "10.77.0.2"
PROXY_PORT = 3128
PROXY = f"http://{OUTER}:{PROXY_PORT}"
PROXY_NAME = "proxy.casa.lan"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "FTP_PROXY")


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


class Session:
    """A session bus of its own (a socket path, reachable from the client's namespace) with the
    dconf service behind it, for one home folder; GNOME's proxy settings are written through it."""

    def __init__(self, home):
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), HOME=home)
        self.address = f"unix:path={home}/bus"
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={self.address}"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        wait_for(lambda: os.path.exists(f"{home}/bus"), 10, "the session bus")

    def gsettings(self, schema, key, value):
        subprocess.run(["gsettings", "set", schema, key, value], env=self.env, check=True, capture_output=True,
                       timeout=30)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Proxies(ClientTest):
    @classmethod
    def setUpClass(cls):
        if not PROXY_CLIENT:
            raise unittest.SkipTest("DUVAREL_PROXY_CLIENT is not set")
        try:
            subprocess.run(["ip", "netns", "del", NS], capture_output=True)
            ip("netns", "add", NS)
            ip("link", "add", "dvproxy0", "type", "veth", "peer", "name", "dvproxy1")
            ip("link", "set", "dvproxy1", "netns", NS)
            ip("addr", "add", f"{OUTER}/30", "dev", "dvproxy0")
            ip("link", "set", "dvproxy0", "up")
            ip("-n", NS, "addr", "add", f"{INNER}/30", "dev", "dvproxy1")
            ip("-n", NS, "link", "set", "dvproxy1", "up")
            ip("-n", NS, "link", "set", "lo", "up")
        except (subprocess.CalledProcessError, FileNotFoundError) as e:
            raise unittest.SkipTest(f"no network namespace here: {e}")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["ip", "link", "del", "dvproxy0"], capture_output=True)
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)

    def setUp(self):
        super().setUp()
        self.sessions = []
        manifest = json.dumps({"version": "1.2.0", "platforms": {"linux-x86_64": {
            "url": f"https://{HOST}:{HOP_PORT}/package.zip", "signature": "c2ln"}}})
        self.server(GAME_PORT, {"/jogar/": page("<h1 id=jogo>Jogo</h1>")})
        self.server(UPDATE_PORT, {"/desktop/latest.json": (
            302, {"Location": f"https://{HOST}:{HOP_PORT}/desktop/latest.json"}, b"")}, cert="proxied")
        self.hop = self.server(HOP_PORT, {"/desktop/latest.json": (200, {"Content-Type": "application/json"},
                                                                   manifest)}, cert="proxied")
        self.proxy = LoggingProxy(OUTER, PROXY_PORT, {HOST: "127.0.0.1"}).start()

    def tearDown(self):
        for c in self.clients:
            c.kill()
        for s in self.sessions:
            s.stop()
        self.proxy.stop()
        super().tearDown()

    def local_proxy_name(self):
        """Gives the proxy's address a name in this test world's hosts file; False outside one."""
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            return False
        hosts = os.path.join(self.home, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1 localhost\n::1 localhost\n{OUTER} {PROXY_NAME}\n")
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/hosts"])
        return True

    def run_client(self, env, gnome):
        home = tempfile.mkdtemp(prefix="row-", dir=self.home)
        session = Session(home)
        self.sessions.append(session)
        variables = {v: None for v in PROXY_VARIABLES}
        variables.update(env)
        variables.update({"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "DBUS_SESSION_BUS_ADDRESS": session.address,
                          "XDG_CURRENT_DESKTOP": "GNOME" if gnome is not None else None,
                          "GNOME_DESKTOP_SESSION_ID": None, "DESKTOP_SESSION": None})
        for schema, key, value in gnome or ():
            session.gsettings(schema, key, value)
        c = self.client(home=home, binary=PROXY_CLIENT, env=variables)
        c.binary_prefix = ["ip", "netns", "exec", NS]
        return c.start()

    def outcome(self, c):
        """"game" or "outage", and whether the update prompt showed."""
        _, seen = c.wait_event(r"^committed (" + re.escape(GAME) + "|" + re.escape(ERROR_PAGE) + ")$", timeout=40)
        shown = "game" if seen.endswith(GAME) else "outage"
        try:
            c.wait_event(r"^dialog Atualizacao", timeout=15 if shown == "game" else 5)
            prompt = True
        except AssertionError:
            prompt = False
        return shown, prompt

    def test_game_and_updater_take_the_same_way(self):
        manual_https = [("org.gnome.system.proxy", "mode", "manual"),
                        ("org.gnome.system.proxy.https", "host", OUTER),
                        ("org.gnome.system.proxy.https", "port", str(PROXY_PORT))]
        rows = [
            # name, environment, GNOME settings (None: not a GNOME desktop), through the proxy
            ("https_proxy", {"https_proxy": PROXY}, None, True),
            ("HTTPS_PROXY", {"HTTPS_PROXY": PROXY}, None, True),
            ("http_proxy only", {"http_proxy": PROXY}, None, True),
            ("all_proxy only", {"all_proxy": PROXY}, None, False),
            ("GNOME manual", {}, manual_https, True),
            ("GNOME manual, SOCKS", {}, [("org.gnome.system.proxy", "mode", "manual"),
                                         ("org.gnome.system.proxy.socks", "host", OUTER),
                                         ("org.gnome.system.proxy.socks", "port", str(PROXY_PORT))], True),
            ("https_proxy, GNOME mode none", {"https_proxy": PROXY}, [("org.gnome.system.proxy", "mode", "none")],
             False),
            ("GNOME manual and https_proxy", {"https_proxy": PROXY}, manual_https, True),
            ("GNOME manual, the host in ignore-hosts", {},
             manual_https + [("org.gnome.system.proxy", "ignore-hosts", f"['{HOST}']")], False),
            ("https_proxy and no_proxy naming the host", {"https_proxy": PROXY, "no_proxy": HOST}, None, False),
            ("no proxy at all", {}, None, False),
            ("a proxy that refuses", {"https_proxy": f"http://{OUTER}:{PROXY_PORT + 1}"}, None, False),
        ]
        if self.local_proxy_name():  # a proxy on the player's network, by a name its hosts file answers
            rows.append(("https_proxy by a local name", {"https_proxy": f"http://{PROXY_NAME}:{PROXY_PORT}"}, None,
                         True))
        table = []
        for name, env, gnome, proxied in rows:
            with self.subTest(name):
                self.proxy.log.clear()
                c = self.run_client(env, gnome)
                shown, prompt = self.outcome(c)
                log = list(self.proxy.log)
                c.kill()
                game = f"{HOST}:{GAME_PORT}" in log
                updater = f"{HOST}:{UPDATE_PORT}" in log
                table.append(f"{name:45} game {'yes' if game else 'no':3}  update {'yes' if updater else 'no':3}  "
                             f"{shown}{', prompt' if prompt else ''}")
                self.assertEqual((game, updater), (proxied, proxied), log)
                if proxied:
                    self.assertIn(f"{HOST}:{HOP_PORT}", log)  # the redirect's hop too
                    self.assertEqual((shown, prompt), ("game", True))
                else:
                    self.assertEqual((shown, prompt), ("outage", False))
        print("\n" + "\n".join(table))

    def test_download_through_a_proxy_that_fails_ends_in_the_notice(self):
        c = self.run_client({"https_proxy": PROXY}, None)
        self.assertEqual(self.outcome(c), ("game", True))
        self.proxy.stop()  # gone between the prompt and the player's yes
        wid = wait_for(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Atualizacao do Duvarel$"],
            capture_output=True, text=True).stdout.split(), 15, "the dialog window")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        _, line = c.wait_event(r"^dialog .*Nao foi possivel", timeout=60)
        self.assertIn(f"(error sending request for url (https://{HOST}:{HOP_PORT}/package.zip))", line)
        self.assertIsNone(c.proc.poll())


if __name__ == "__main__":
    unittest.main()
