"""The client as Linux players get it: installed from its Debian package by the package manager,
started from its desktop entry, updated for real to a newer package, and purged without a trace.
Needs root (it installs into the system) and the test packages of versions 1.0.0 and 1.1.0."""
# ctest: system
import base64
import json
import os
import subprocess
import time
import unittest

from harness import FIXTURE, ClientTest, UPDATE_PORT, installed_version, wait_for

PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
DESKTOP = "/usr/share/applications/com.duvarel.desktop.desktop"
SOURCE = "/etc/apt/sources.list.d/duvarel.sources"
MANIFEST = "/desktop/latest.json"


def apt(*args):
    return subprocess.run(["apt-get", *args], capture_output=True, text=True,
                          env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})



class Package(ClientTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if not PACKAGES or not os.path.isdir(PACKAGES):
            self.skipTest("DUVAREL_PACKAGES is not set")
        self.deb = {v: os.path.join(PACKAGES, f"duvarel_{v}_amd64.deb") for v in ("1.0.0", "1.1.0")}
        self.addCleanup(apt, "purge", "-y", "duvarel")

    def signed(self, path, version):
        subprocess.run(["minisign", "-S", "-s", f"{FIXTURE}/minisign.key", "-m", path, "-t", f"version:{version}",
                        "-x", path + ".sig"], check=True, capture_output=True)
        with open(path + ".sig", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def test_install_update_refused_update_and_purge(self):
        started = time.monotonic()
        r = apt("install", "-y", "--no-install-recommends", self.deb["1.0.0"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(installed_version(), "1.0.0")
        with open(DESKTOP) as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual((entry["Name"], entry["Icon"], entry["Categories"]), ("Duvarel", "com.duvarel.desktop", "Game;"))
        for size in ("16x16", "32x32", "48x48", "128x128", "256x256"):
            self.assertTrue(os.path.exists(f"/usr/share/icons/hicolor/{size}/apps/com.duvarel.desktop.png"), size)
        self.assertTrue(os.path.exists("/usr/share/metainfo/com.duvarel.desktop.metainfo.xml"))
        # the player removes the studio's apt source: the client updates itself with signed packages
        self.assertTrue(os.path.exists(SOURCE))
        os.remove(SOURCE)

        # the update server offers 1.1.0 as a signed package for packaged builds
        with open(self.deb["1.1.0"], "rb") as f:
            body = f.read()
        manifest = {"version": "1.1.0", "platforms": {
            "linux-x86_64-deb": {"url": f"https://localhost:{UPDATE_PORT}/duvarel_1.1.0_amd64.deb",
                                 "signature": self.signed(self.deb["1.1.0"], "1.1.0")},
            "linux-x86_64": {"url": f"https://localhost:{UPDATE_PORT}/missing.zip", "signature": "x"}}}
        server = self.server(UPDATE_PORT, {MANIFEST: (200, {}, json.dumps(manifest)),
                                           "/duvarel_1.1.0_amd64.deb": (200, {}, body)})

        # started as the desktop entry says, the window is Duvarel's, with its icon and class
        c = self.client(binary=entry["Exec"].split()[0],
                        env={"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "TMPDIR": self.home})
        c.start()
        c.window_id()
        wid = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(c.proc.pid),
                                               "--name", "^Duvarel$"], capture_output=True, text=True).stdout.split(),
                       15, "the visible window")[-1]
        shown = time.monotonic() - started
        props = wait_for(lambda: (lambda t: t if "_NET_WM_ICON(CARDINAL) = " in t else None)(
            subprocess.run(["xprop", "-id", wid, "WM_CLASS", "_NET_WM_ICON"], capture_output=True, text=True).stdout),
            10, "the window's icon")
        self.assertIn('WM_CLASS(STRING) = "com.duvarel.desktop"', props)
        self.assertEqual(c.version_line(), "Duvarel para PC 1.0.0")
        # the packaged client runs its pages in the engine's sandbox
        seen = c.sandboxed_view("/")
        self.assertTrue(seen)
        self.assertTrue(all(own_namespace for own_namespace, _ in seen), seen)

        # accepted: apt-get installs 1.1.0 and the client comes back as 1.1.0
        c.wait_event(r"^dialog ")
        dialog = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^Atualizacao do Duvarel$"], capture_output=True,
                                                 text=True).stdout.split(), 15, "the prompt")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
        accepted = time.monotonic()
        n = len(c.events())
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        c.wait_event(r"^ready$", after=n, timeout=120)
        restarted = next(i for i, (_, e) in enumerate(c.events()) if i >= n and e == "ready")
        self.assertEqual(c.version_line(after=restarted), "Duvarel para PC 1.1.0")
        updated = time.monotonic() - accepted
        self.assertEqual(installed_version(), "1.1.0")
        self.assertFalse(os.path.exists(SOURCE))  # an upgrade does not bring it back
        self.assertIn("/duvarel_1.1.0_amd64.deb", server.requests)
        self.assertIsNone(c.proc.poll())

        # a package the system's installer refuses: the notice, and 1.1.0 stays installed and running
        bad = os.path.join(self.home, "duvarel_1.2.0_amd64.deb")
        bad_body = b"!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\nnot a package"
        with open(bad, "wb") as f:
            f.write(bad_body)
        server.stop()
        manifest = {"version": "1.2.0", "url": f"https://localhost:{UPDATE_PORT}/duvarel_1.2.0_amd64.deb",
                    "signature": self.signed(bad, "1.2.0")}
        self.server(UPDATE_PORT, {MANIFEST: (200, {}, json.dumps(manifest)),
                                  "/duvarel_1.2.0_amd64.deb": (200, {}, bad_body)})
        c.proc.send_signal(15)
        self.assertEqual(c.proc.wait(15), 0)
        c = self.client(binary=entry["Exec"].split()[0],
                        env={"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "TMPDIR": self.home}).start()
        c.wait_event(r"^dialog ")
        dialog = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^Atualizacao do Duvarel$"], capture_output=True,
                                                 text=True).stdout.split(), 15, "the prompt")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        _, line = c.wait_event(r"^dialog .*Nao foi possivel", timeout=120)
        self.assertIn("(the package installer failed (exit status 100))", line)
        self.assertEqual(installed_version(), "1.1.0")
        self.assertTrue(c.windows())
        self.assertEqual(c.version_line(), "Duvarel para PC 1.1.0")
        c.kill()

        # purged: nothing of it is left
        files = subprocess.run(["dpkg", "-L", "duvarel"], capture_output=True, text=True).stdout.split()
        r = apt("purge", "-y", "duvarel")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIsNone(installed_version())
        left = [f for f in files if os.path.isfile(f)]
        self.assertEqual(left, [])
        print(f"\n    figures: installed and window shown {shown:.1f} s; update accepted -> 1.1.0 shown {updated:.1f} s")


if __name__ == "__main__":
    unittest.main()
