"""A release as the guide makes it, taken by a client as a Linux player has it: the shipped
configuration with the test's keys and servers, in the four versions the release test builds
(1.0.0 with one key, 1.1.0 naming its successor, 1.2.0 the rotation signed by both, 1.3.0 with the
successor as its key in force), each published with the release tool built from its own
configuration, `duvarel-release publish`, into a site served over HTTPS on localhost (the apt
repository under it). The client is installed with apt-get and takes each release in turn: through
apt while the package's source is there, and the last one as a signed package after the player
removed the source. Needs root (it installs into the system)."""
# ctest: system
import json
import os
import shutil
import subprocess
import time
import unittest

from harness import FIXTURE, ClientTest, UPDATE_PORT, installed_version, wait_for
from test_apt_repository import LiveFiles, zombie_children
from test_release import installer

PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
RELEASES = os.path.join(os.path.dirname(PACKAGES), "release") if PACKAGES else ""
SOURCE = "/etc/apt/sources.list.d/duvarel.sources"
KEYRING = "/usr/share/keyrings/duvarel-archive-keyring.gpg"
LISTS = "/var/lib/apt/lists"
ARCHIVES = "/var/cache/apt/archives"
APT_KEY = "<repositorio@duvarel.test>"
VERSIONS = ("1.0.0", "1.1.0", "1.2.0", "1.3.0")


class ReleaseToClient(ClientTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if not RELEASES or not all(os.path.exists(f"{RELEASES}/duvarel-release-{v}") for v in VERSIONS):
            self.skipTest("the release test's packages are not built (scripts/test builds them)")
        if not shutil.which("makensis"):
            self.skipTest("makensis is missing")
        os.chmod(self.home, 0o755)  # apt reads the test's files as its own user
        self.site = os.path.join(self.home, "www", "desktop")
        self.gnupg = os.path.join(self.home, "gnupg")
        shutil.copytree(f"{FIXTURE}/gnupg", self.gnupg, ignore=shutil.ignore_patterns("S.*", "*.lock"))
        self.apt_config = os.path.join(self.home, "apt.conf")
        os.makedirs(os.path.join(self.home, "apt.conf.d"))
        with open(self.apt_config, "w") as f:
            f.write(f'Dir::Etc::parts "{self.home}/apt.conf.d";\n'
                    f'Acquire::https::localhost::CaInfo "{FIXTURE}/ca.pem";\n')
        self.exe = {v: installer(self.home, v) for v in VERSIONS}
        self.player = os.path.join(self.home, "player")
        os.makedirs(self.player)
        self.addCleanup(self.clean_system)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=self.gpg_env(), check=False)
        self.server(UPDATE_PORT).routes = LiveFiles(os.path.join(self.home, "www"))  # the files as they are
        self.times = []

    def clean_system(self):
        self.apt("purge", "-y", "duvarel")
        for folder in (LISTS, os.path.join(LISTS, "partial")):
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                if name.startswith(f"localhost:{UPDATE_PORT}_"):
                    os.remove(os.path.join(folder, name))
        for name in os.listdir(ARCHIVES):
            if name.startswith("duvarel_"):
                os.remove(os.path.join(ARCHIVES, name))
        for path in (SOURCE, KEYRING):
            if os.path.exists(path):
                os.remove(path)

    def gpg_env(self):
        return {**os.environ, "GNUPGHOME": self.gnupg}

    def apt(self, *args):
        return subprocess.run(["apt-get", *args], capture_output=True, text=True,
                              env={**os.environ, "DEBIAN_FRONTEND": "noninteractive", "APT_CONFIG": self.apt_config})

    def step(self, name, since):
        self.times.append((name, time.monotonic() - since))
        return time.monotonic()

    def publish(self, version, *keys, successor=None):
        """The guide's release command, with the tool built from the version's configuration."""
        args = [f"{RELEASES}/duvarel-release-{version}", "publish", self.site, self.exe[version],
                f"{RELEASES}/duvarel_{version}_amd64.deb", "--apt-key", APT_KEY]
        for key in keys:
            args += ["--key", f"{FIXTURE}/{key}.key"]
        if successor:
            args += ["--successor", f"{FIXTURE}/{successor}.pub"]
        r = subprocess.run(args, capture_output=True, text=True, env=self.gpg_env(), stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(r.stdout.splitlines()[-1].startswith(f"published {version} "), r.stdout)

    def state(self):
        with open(os.path.join(self.player, "config", "com.duvarel.desktop", ".update-state.json")) as f:
            return json.load(f)

    def take_update(self, before, after):
        """The installed client started as its desktop entry says, the prompt accepted: it comes back
        as the new version."""
        c = self.client(home=self.player, binary="/usr/games/duvarel",
                        env={"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "TMPDIR": self.home,
                             "APT_CONFIG": self.apt_config}).start()
        self.assertEqual(c.version_line(), f"Duvarel para PC {before}")
        try:
            c.wait_event(r"^dialog ", timeout=30)
        except AssertionError:
            raise AssertionError(f"no prompt; asked {self.servers[0].requests}; {c.stderr_text()[-3000:]}")
        dialog = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^Atualizacao do Duvarel$"], capture_output=True,
                                                 text=True).stdout.split(), 15, "the prompt")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
        n = len(c.events())
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        c.wait_event(r"^ready$", after=n, timeout=120)
        restarted = next(i for i, (_, e) in enumerate(c.events()) if i >= n and e == "ready")
        self.assertEqual(c.version_line(after=restarted), f"Duvarel para PC {after}")
        self.assertEqual(installed_version(), after)
        self.assertEqual(zombie_children(c.proc.pid), [])
        c.proc.send_signal(15)
        self.assertEqual(c.proc.wait(15), 0)

    def test_four_releases_taken_by_an_installed_client(self):
        at = time.monotonic()
        self.publish("1.0.0", "minisign")
        at = self.step("1.0.0 published (one key)", at)
        r = self.apt("install", "-y", "--no-install-recommends", f"{RELEASES}/duvarel_1.0.0_amd64.deb")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(os.path.exists(SOURCE))
        at = self.step("1.0.0 installed with apt-get", at)

        # the next version names the successor; the statement goes beside the manifest
        self.publish("1.1.0", "minisign", successor="minisign-next")
        at = self.step("1.1.0 published (successor named, rotation statement)", at)
        self.take_update("1.0.0", "1.1.0")
        at = self.step("1.0.0 -> 1.1.0 through apt", at)

        # the rotation: both keys sign; the client retires the first key
        self.publish("1.2.0", "minisign", "minisign-next")
        at = self.step("1.2.0 published (both keys)", at)
        self.take_update("1.1.0", "1.2.0")
        self.assertEqual(len(self.state()["retiredKeys"]), 1)
        at = self.step("1.1.0 -> 1.2.0 through apt, the first key retired", at)

        # the successor alone, and a player who removed the source: the signed package itself
        self.publish("1.3.0", "minisign-next")
        at = self.step("1.3.0 published (successor alone)", at)
        os.remove(SOURCE)
        self.take_update("1.2.0", "1.3.0")
        self.assertIn("/desktop/duvarel_1.3.0_amd64.deb", self.servers[0].requests)
        self.step("1.2.0 -> 1.3.0 as a signed package", at)
        self.assertEqual(self.state()["highestVersion"], "1.3.0")
        print("\n    figures: " + "; ".join(f"{name} {seconds:.1f} s" for name, seconds in self.times))


if __name__ == "__main__":
    unittest.main()
