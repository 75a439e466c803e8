"""The release test on Windows: the client of the shipped configuration with the test's keys and
servers (over the stand-in view), in the four versions scripts/test builds (1.0.0 with one key,
1.1.0 naming its successor, 1.2.0 the rotation signed by both, 1.3.0 with the successor as its key
in force), each in its NSIS installer. 1.0.0 is installed as a player has it (silently); each
release is published for both platforms by the release tool built from its own configuration
(`duvarel-release publish`, as the guide says) to a local HTTPS host, and the installed client
takes each one in turn. Timed step by step."""
import json
import os
import signal
import shutil
import subprocess
import tempfile
import time

import wine  # first: it puts the e2e harness on the path
from test_apt_repository import LiveFiles
from test_update import makensis
from wine import StandIn, WineTest, harness, main_window, wait_for

RELEASES = os.path.join(wine.BUILD, "release")
LINUX = os.path.join(wine.SOURCE, "build-e2e-package", "release") if wine.SOURCE else ""
VERSIONS = ("1.0.0", "1.1.0", "1.2.0", "1.3.0")
APT_KEY = "<repositorio@duvarel.test>"


class ReleaseTest(WineTest):
    def setUp(self):
        if not all(os.path.exists(f"{RELEASES}/duvarel-stand-in-{v}.exe") and
                   os.path.exists(f"{LINUX}/duvarel-release-{v}") for v in VERSIONS):
            self.skipTest("the release test's clients are not built (scripts/test builds them)")
        self.work = tempfile.mkdtemp(prefix="duvarel-release-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.gnupg = os.path.join(self.work, "gnupg")
        shutil.copytree(f"{wine.FIXTURE}/gnupg", self.gnupg, ignore=shutil.ignore_patterns("S.*", "*.lock"))
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env={**os.environ, "GNUPGHOME": self.gnupg},
                        check=False)
        self.site = os.path.join(self.work, "www", "desktop")
        server = harness.Server(harness.UPDATE_PORT, cert="server")
        server.routes = LiveFiles(os.path.join(self.work, "www"))
        server.start()
        self.addCleanup(server.stop)
        self.installer = {}
        for version in VERSIONS:
            stripped = os.path.join(self.work, f"duvarel-{version}.exe")
            subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, f"{RELEASES}/duvarel-stand-in-{version}.exe"],
                           check=True)
            self.installer[version] = os.path.join(self.work, f"Duvarel-{version}-setup.exe")
            makensis(version, stripped, self.installer[version])
        self.log = os.path.join(self.work, "client.log")
        self.times = []

    def publish(self, version, *keys, successor=None):
        args = [f"{LINUX}/duvarel-release-{version}", "publish", self.site, self.installer[version],
                f"{LINUX}/duvarel_{version}_amd64.deb", "--apt-key", APT_KEY]
        for key in keys:
            args += ["--key", f"{wine.FIXTURE}/{key}.key"]
        if successor:
            args += ["--successor", f"{wine.FIXTURE}/{successor}.pub"]
        done = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, "GNUPGHOME": self.gnupg})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def installed_version(self):
        return self.prefix.output("reg", "query", rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
                                                  rf"\{wine.IDENTIFIER}", "/v", "DisplayVersion").split()[-1]

    def state(self):
        with open(os.path.join(self.prefix.appdata(), wine.IDENTIFIER, ".update-state.json")) as f:
            return json.load(f)

    def ready_pids(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split(" ", 1)[0] for line in f.read().splitlines() if line.endswith(" ready")]

    def take_update(self, before, after):
        """The installed client started, the prompt accepted: the installer puts the new version in
        place and starts it."""
        self.assertEqual(self.installed_version(), before)
        program = os.path.join(self.prefix.user, "AppData", "Local", "Programs", "Duvarel", "duvarel.exe")
        started = len(set(self.ready_pids()))
        client = StandIn(self.prefix, program=program, env={"DUVAREL_STAND_IN_LOG": "Z:" + self.log.replace("/", "\\")})
        self.addCleanup(client.close)
        client.expect("ready")
        prompt = wait_for(lambda: main_window("Atualizacao do Duvarel"), timeout=30, what="the update prompt")
        subprocess.run(["xdotool", "windowactivate", "--sync", prompt], check=False)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        # the client ends once the installer runs; its end comes from a worker thread, which wine on
        # a busy machine now and then carries out by killing the process (seen: -9 once in six runs)
        self.assertIn(client.proc.wait(timeout=60), (0, -signal.SIGKILL))
        wait_for(lambda: len(set(self.ready_pids())) >= started + 2, timeout=120, what="the new client's start")
        self.assertEqual(self.installed_version(), after)
        window = wait_for(lambda: main_window(), what="the new client's window")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        wait_for(lambda: main_window() is None, timeout=30, what="the new client's end")

    def step(self, name, since):
        self.times.append((name, time.monotonic() - since))
        return time.monotonic()

    def test_four_releases_taken_by_an_installed_client(self):
        at = time.monotonic()
        self.publish("1.0.0", "minisign")
        done = self.prefix.run(f"Z:{self.installer['1.0.0']}".replace("/", "\\"), "/S", timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        at = self.step("1.0.0 published and installed (silent)", at)

        self.publish("1.1.0", "minisign", successor="minisign-next")
        self.take_update("1.0.0", "1.1.0")
        at = self.step("1.1.0 published (successor named) and taken", at)

        self.publish("1.2.0", "minisign", "minisign-next")
        self.take_update("1.1.0", "1.2.0")
        self.assertEqual(len(self.state()["retiredKeys"]), 1)
        at = self.step("1.2.0 published (both keys) and taken; the first key retired", at)

        self.publish("1.3.0", "minisign-next")
        self.take_update("1.2.0", "1.3.0")
        self.assertEqual(self.state()["highestVersion"], "1.3.0")
        self.step("1.3.0 published (successor alone) and taken", at)
        for name, seconds in self.times:
            print(f"  {name}: {seconds:.1f} s")
