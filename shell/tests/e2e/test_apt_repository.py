"""The client kept current by apt from the studio's signed repository: built with the release tool
from the test packages (1.0.0 and 1.1.0) and a throwaway OpenPGP key, served over HTTPS on
localhost. Needs root (it installs into the system); apt trusts the test's certificate authority
through APT_CONFIG, for this test's runs only. The password prompt's test starts a system bus and
polkit of its own, inside the test's own mount namespace."""
# ctest: system
import json
import os
import pty
import re
import select
import subprocess
import threading
import time
import unittest

from harness import FIXTURE, RELEASE_TOOL, AptWorld, ClientTest, UPDATE_PORT, installed_version, wait_for

PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
SOURCE = "/etc/apt/sources.list.d/duvarel.sources"
KEYRING = "/usr/share/keyrings/duvarel-archive-keyring.gpg"
REPOSITORY = f"https://localhost:{UPDATE_PORT}/desktop/apt"
APT_KEY = "<repositorio@duvarel.test>"
OTHER_KEY = "<outra@duvarel.test>"
LISTS = "/var/lib/apt/lists"
CACHE = "/var/cache/apt/archives"
PARTS = "/etc/apt/sources.list.d"
PLAYER_SOURCES = [os.path.join(PARTS, "duvarel-player.list"), os.path.join(PARTS, "duvarel-player.sources")]
POLKIT_ACTION = "com.duvarel.desktop.apt-upgrade"


def zombie_children(pid):
    """The children of `pid` that have ended and that no one has reaped."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid and fields[0] == "Z":
                    out.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return out


class LiveFiles(dict):
    """Routes for the test server that answer every path with the file under `root` as it is at
    the moment of the request. `after_first(path)` runs once, after the first answer for `path`
    and before any other request is answered."""

    def __init__(self, root):
        super().__init__()
        self.root = root
        self.lock = threading.Lock()
        self.hooks = {}

    def get(self, path, default=None):
        def answer(handler):
            with self.lock:
                try:
                    with open(os.path.join(self.root, path.lstrip("/")), "rb") as f:
                        status, body = 200, f.read()
                except OSError:
                    status, body = 404, b"not found"
                handler.send_response(status)
                handler.send_header("Content-Length", str(len(body)))
                handler.end_headers()
                handler.wfile.write(body)
                handler.wfile.flush()
                hook = self.hooks.pop(path, None)
                if hook:
                    hook()
        return answer


class AptRepositoryTest(AptWorld, ClientTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if not PACKAGES or not os.path.isdir(PACKAGES) or not RELEASE_TOOL:
            self.skipTest("DUVAREL_PACKAGES or DUVAREL_RELEASE is not set")
        self.deb = {v: os.path.join(PACKAGES, f"duvarel_{v}_amd64.deb") for v in ("1.0.0", "1.1.0")}
        self.set_up_apt()
        self.www = os.path.join(self.home, "www")
        self.repo = os.path.join(self.www, "desktop", "apt")
        self.manifest = None
        self.addCleanup(self.clean_system)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "gpg-agent"], env=self.gpg_env(), check=False)

    def clean_system(self):
        self.apt("purge", "-y", "duvarel")
        for folder in (LISTS, os.path.join(LISTS, "partial")):
            for name in os.listdir(folder) if os.path.isdir(folder) else []:
                if name.startswith(f"localhost:{UPDATE_PORT}_"):
                    os.remove(os.path.join(folder, name))
        self.forget_downloads()
        for path in [SOURCE, KEYRING, *PLAYER_SOURCES]:
            if os.path.exists(path):
                os.remove(path)

    def apt_ok(self, *args, source=SOURCE):
        r = self.apt(*args, source=source)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def refresh(self, source=SOURCE):
        return self.apt("update", "--error-on=any", "-o", "APT::Get::List-Cleanup=0", source=source)

    def publish(self, *versions, key=APT_KEY):
        r = subprocess.run([RELEASE_TOOL, "apt-repo", self.repo, *(self.deb[v] for v in versions), "--key", key],
                           capture_output=True, text=True, env=self.gpg_env())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.serve()
        return r.stdout

    def serve(self):
        """The repository's files as they are now, and the manifest when there is one."""
        routes = {}
        for folder, _, files in os.walk(self.www):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    routes["/" + os.path.relpath(path, self.www)] = (200, {}, f.read())
        if self.manifest:
            routes["/desktop/latest.json"] = (200, {}, self.manifest)
        if not self.servers:
            self.server(UPDATE_PORT, {})
        self.servers[0].routes.clear()
        self.servers[0].routes.update(routes)

    def resign(self, release_text):
        """Replaces Release and signs it again with the repository's key, as a server replaying
        old metadata would serve it."""
        suite = os.path.join(self.repo, "dists", "stable")
        with open(os.path.join(suite, "Release"), "w") as f:
            f.write(release_text)
        for args in (["--clearsign", "--output", "InRelease"], ["--armor", "--detach-sign", "--output", "Release.gpg"]):
            subprocess.run(["gpg", "--batch", "--yes", "--local-user", APT_KEY, *args, "Release"], cwd=suite,
                           check=True, capture_output=True, env=self.gpg_env())
        self.serve()

    def start_client(self):
        return self.client(binary="/usr/games/duvarel",
                           env={"DUVAREL_DESKTOP_SEM_ATUALIZACAO": None, "TMPDIR": self.home,
                                "APT_CONFIG": self.apt_config}).start()

    def accept_prompt(self, c):
        c.wait_event(r"^dialog ", timeout=30)
        dialog = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                                  "^Atualizacao do Duvarel$"], capture_output=True,
                                                 text=True).stdout.split(), 15, "the prompt")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], capture_output=True)
        n = len(c.events())
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        return n

    def forget_downloads(self):
        for name in os.listdir(CACHE):
            if name.startswith("duvarel_"):
                os.remove(os.path.join(CACHE, name))

    def refused_in_the_client(self, why):
        """The prompt accepted against a repository apt refuses: the notice, and 1.0.0 goes on."""
        c = self.start_client()
        self.accept_prompt(c)
        _, line = c.wait_event(r"^dialog .*Nao foi possivel", timeout=120)
        self.assertIn("(the package installer failed (exit status 100))", line, why)
        self.assertEqual(installed_version(), "1.0.0", why)
        self.assertTrue(c.windows(), why)
        self.assertEqual(c.version_line(), "Duvarel para PC 1.0.0", why)
        c.kill()

    def metadata_bytes(self):
        return sum(os.path.getsize(os.path.join(d, n)) for d, _, files in os.walk(os.path.join(self.repo, "dists"))
                   for n in files)

    def check_expiry(self, *args):
        return subprocess.run([RELEASE_TOOL, "apt-check", REPOSITORY, "--cacert", f"{FIXTURE}/ca.pem", *args],
                              capture_output=True, text=True)

    def player_keyring(self):
        keyring = os.path.join(self.home, "player.gpg")
        subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, f"{FIXTURE}/apt-key.asc"],
                       check=True, capture_output=True, env=self.gpg_env())
        return keyring

    def whole_machine_reads_its_sources(self):
        """apt reads every source of the machine (nothing is fetched): a conflict between two
        entries makes it refuse all of them."""
        r = subprocess.run(["apt-cache", "policy", "duvarel"], capture_output=True, text=True,
                           env={**os.environ, "APT_CONFIG": self.apt_config})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("Conflicting", r.stdout + r.stderr)

    def test_installed_and_upgraded_by_apt_refused_repositories_and_purge(self):
        # a player who joins the channel as the release notes say, without the package: the key
        # from the repository, the same source and keyring paths as the package's
        self.publish("1.0.0")
        one_package = self.metadata_bytes()
        r = subprocess.run(["curl", "-fsS", "--cacert", f"{FIXTURE}/ca.pem", "-o", KEYRING,
                            f"{REPOSITORY}/duvarel-archive-keyring.gpg"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(SOURCE, "w") as f:
            f.write(f"Types: deb\nURIs: {REPOSITORY}\nSuites: stable\nComponents: main\nSigned-By: {KEYRING}\n")
        r = self.refresh()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.apt_ok("install", "-y", "--no-install-recommends", "duvarel")
        self.assertEqual(installed_version(), "1.0.0")
        # the package took the source and the keyring over: the same key, its own source
        with open(SOURCE) as f:
            source = f.read()
        self.assertIn(f"URIs: {REPOSITORY}\n", source)
        self.assertIn("Architectures: amd64\n", source)
        self.assertIn(f"Signed-By: {KEYRING}\n", source)
        with open(KEYRING, "rb") as f, open(self.player_keyring(), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.whole_machine_reads_its_sources()

        # the release team's check of the repository's life, as players fetch it
        r = self.check_expiry()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"^ok: valid for 13 days 23 hours more \(until .*\)\n$")
        r = self.check_expiry("--min-days", "15", "--keyring", KEYRING)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"^valid for 13 days 23 hours more .* under the 15 days asked for: sign it again\n$")

        # 1.1.0 published beside 1.0.0; apt's own update and upgrade take it
        out = self.publish("1.1.0")
        two_packages = self.metadata_bytes()
        self.assertRegex(out, r"^ok: 1 package\(s\) added, valid for 14 days, metadata \d+ bytes\n$")
        with open(os.path.join(self.repo, "dists", "stable", "main", "binary-amd64", "Packages")) as f:
            self.assertEqual(re.findall(r"^Version: (.*)$", f.read(), re.M), ["1.0.0", "1.1.0"])
        r = self.refresh()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.apt_ok("upgrade", "-y")
        self.assertEqual(installed_version(), "1.1.0")
        self.apt_ok("install", "-y", "--allow-downgrades", "duvarel=1.0.0")

        # "Atualizar agora" hands over to apt, and the client comes back as 1.1.0; the package
        # named in the manifest is not downloaded
        self.manifest = json.dumps({"version": "1.1.0", "platforms": {"linux-x86_64-deb": {
            "url": f"https://localhost:{UPDATE_PORT}/desktop/duvarel_1.1.0_amd64.deb", "signature": "x"}}})
        self.serve()
        self.forget_downloads()
        c = self.start_client()
        self.assertEqual(c.version_line(), "Duvarel para PC 1.0.0")
        n = self.accept_prompt(c)
        accepted = time.monotonic()
        c.wait_event(r"^ready$", after=n, timeout=120)
        restarted = next(i for i, (_, e) in enumerate(c.events()) if i >= n and e == "ready")
        self.assertEqual(c.version_line(after=restarted), "Duvarel para PC 1.1.0")
        updated = time.monotonic() - accepted
        self.assertEqual(installed_version(), "1.1.0")
        self.assertNotIn("/desktop/duvarel_1.1.0_amd64.deb", self.servers[0].requests)
        self.assertIsNone(c.proc.poll())
        # a clean restart: no complaint, and the processes of the program before it all reaped
        time.sleep(3)
        critical = [line for line in c.stderr_text().splitlines() if "CRITICAL" in line]
        self.assertEqual((critical, zombie_children(c.proc.pid)), ([], []))
        c.kill()
        self.apt_ok("install", "-y", "--allow-downgrades", "duvarel=1.0.0")

        # refused by apt itself: metadata past its Valid-Until, signed by another key, a tampered package
        with open(os.path.join(self.repo, "dists", "stable", "Release")) as f:
            good = f.read()
        old = re.sub(r"^Date: .*$", "Date: Sat, 01 Nov 2025 00:00:00 +0000", good, flags=re.M)
        old = re.sub(r"^Valid-Until: .*$", "Valid-Until: Sat, 15 Nov 2025 00:00:00 +0000", old, flags=re.M)
        self.resign(old)
        r = self.refresh()
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout + r.stderr, r"Release file for .* is expired")
        r = self.check_expiry("--min-days", "0")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertRegex(r.stdout, r"^expired: the repository was valid until Sat, 15 Nov 2025 00:00:00 \+0000; sign")
        self.refused_in_the_client("expired")

        self.publish("1.1.0", key=OTHER_KEY)
        r = self.refresh()
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout + r.stderr, r"NO_PUBKEY|not signed")
        r = self.check_expiry("--keyring", KEYRING)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("does not verify", r.stdout)
        self.refused_in_the_client("another key")

        self.publish("1.1.0")
        pool = os.path.join(self.repo, "pool", "main", "d", "duvarel", "duvarel_1.1.0_amd64.deb")
        with open(pool, "r+b") as f:
            f.seek(os.path.getsize(pool) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        self.serve()
        self.forget_downloads()
        r = self.refresh()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = self.apt("install", "--only-upgrade", "-y", "duvarel=1.1.0", source=SOURCE)
        self.assertNotEqual(r.returncode, 0)
        self.assertRegex(r.stdout + r.stderr, r"Hash Sum mismatch")
        self.assertEqual(installed_version(), "1.0.0")
        self.refused_in_the_client("tampered")

        # purged: no source, no keyring, no file
        files = subprocess.run(["dpkg", "-L", "duvarel"], capture_output=True, text=True).stdout.split()
        self.apt_ok("purge", "-y", "duvarel", source=None)
        self.assertIsNone(installed_version())
        self.assertFalse(os.path.exists(SOURCE))
        self.assertFalse(os.path.exists(KEYRING))
        self.assertEqual([f for f in files if os.path.isfile(f)], [])
        print(f"\n    figures: repository metadata {one_package} bytes with 1 package, {two_packages} with 2; "
              f"update accepted -> 1.1.0 shown {updated:.1f} s")

    def test_a_players_own_source_for_the_repository_is_kept_alone(self):
        self.publish("1.0.0", "1.1.0")
        keyring = self.player_keyring()
        one_line, deb822 = PLAYER_SOURCES
        # added by hand before the package, one-line format, another keyring: no second entry
        with open(one_line, "w") as f:
            f.write(f"# the studio's games\ndeb [arch=amd64 signed-by={keyring}] {REPOSITORY}/ stable main\n")
        r = self.apt_ok("install", "-y", "--no-install-recommends", self.deb["1.0.0"], source="/dev/null")
        self.assertIn(f"duvarel: {REPOSITORY} is already a source in {one_line}; {SOURCE} not written",
                      r.stdout + r.stderr)
        self.assertFalse(os.path.exists(SOURCE))
        self.whole_machine_reads_its_sources()
        self.assertEqual(self.refresh(one_line).returncode, 0)
        self.apt_ok("purge", "-y", "duvarel", source="/dev/null")
        os.remove(one_line)

        # an entry that is switched off, or for another address, counts for nothing
        with open(deb822, "w") as f:
            f.write(f"Types: deb\nURIs: {REPOSITORY}\nSuites: stable\nComponents: main\nSigned-By: {keyring}\n"
                    "Enabled: no\n\nTypes: deb\nURIs: https://localhost:1/desktop/apt\nSuites: stable\n"
                    f"Components: main\nSigned-By: {keyring}\n")
        self.apt_ok("install", "-y", "--no-install-recommends", self.deb["1.0.0"], source="/dev/null")
        self.assertTrue(os.path.exists(SOURCE))
        # added after the package, deb822 format, the address among others: the upgrade takes the
        # package's own source away
        with open(deb822, "w") as f:
            f.write(f"Types: deb\nURIs: https://localhost:1/outro\n {REPOSITORY}\nSuites: stable\n"
                    f"Components: main\nSigned-By: {keyring}\n")
        r = self.apt_ok("install", "-y", "--no-install-recommends", self.deb["1.1.0"], source="/dev/null")
        self.assertIn(f"duvarel: {REPOSITORY} is already a source in {deb822}; {SOURCE} removed", r.stdout + r.stderr)
        self.assertFalse(os.path.exists(SOURCE))
        self.whole_machine_reads_its_sources()
        self.assertEqual(installed_version(), "1.1.0")

    def test_a_player_fetching_while_a_release_is_published(self):
        self.publish("1.0.0")
        self.servers[0].routes = files = LiveFiles(self.www)
        bootstrap = os.path.join(self.home, "player.sources")
        with open(bootstrap, "w") as f:
            f.write(f"Types: deb\nURIs: {REPOSITORY}\nSuites: stable\nComponents: main\n"
                    f"Signed-By: {self.player_keyring()}\n")

        # the player's apt has read the signed index list of 1.0.0 when 1.1.0 is published: what it
        # fetches next still matches what it read
        published = []
        def publish_now(*debs):
            published.append(subprocess.run([RELEASE_TOOL, "apt-repo", self.repo, *debs, "--key", APT_KEY],
                                            capture_output=True, text=True, env=self.gpg_env()))
        files.hooks["/desktop/apt/dists/stable/InRelease"] = lambda: publish_now(self.deb["1.1.0"])
        r = self.refresh(bootstrap)
        self.assertEqual(len(published), 1, "the publication did not happen")
        self.assertEqual(published[0].returncode, 0, published[0].stdout + published[0].stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        fetched = [p for p in self.servers[0].requests if "/binary-amd64/" in p]
        self.assertTrue(fetched and all("/by-hash/SHA256/" in p for p in fetched), fetched)
        candidate = lambda: self.apt("-q", "--print-uris", "download", "duvarel", source=bootstrap).stdout
        self.assertIn("duvarel_1.0.0_amd64.deb", candidate())
        # the next refresh sees 1.1.0, the same way
        r = self.refresh(bootstrap)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("duvarel_1.1.0_amd64.deb", candidate())

        # indexes no Release names any more stay a day, for players and caches still on them
        by_hash = os.path.join(self.repo, "dists", "stable", "main", "binary-amd64", "by-hash", "SHA256")
        with open(os.path.join(self.repo, "dists", "stable", "Release")) as f:
            current = set(re.findall(r"^ ([0-9a-f]{64}) ", f.read(), re.M))
        publish_now()
        self.assertEqual(published[-1].returncode, 0, published[-1].stderr)
        self.assertEqual(len(os.listdir(by_hash)), 6)
        for name in set(os.listdir(by_hash)) - current:
            two_days_ago = time.time() - 2 * 86400
            os.utime(os.path.join(by_hash, name), (two_days_ago, two_days_ago))
        publish_now()
        self.assertEqual(set(os.listdir(by_hash)), current)

    def test_a_staging_client_has_its_own_channel_and_never_reaches_the_shipped_build(self):
        source_tree = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
        tree = os.path.join(self.home, "tree")
        with open(f"{FIXTURE}/duvarel-package.json") as f:
            config = json.load(f)
        config["updater"]["aptRepository"] = f"https://localhost:{UPDATE_PORT}/staging/apt"
        config["updater"]["aptKey"] = f"{FIXTURE}/apt-key.asc"
        staging = os.path.join(self.home, "staging.json")
        with open(staging, "w") as f:
            json.dump(config, f)

        def configure(*args):
            return subprocess.run(["cmake", "--preset", *args, "-B", tree], cwd=source_tree, capture_output=True,
                                  text=True)

        def repository():
            with open(os.path.join(tree, "gen", "debian", "postinst")) as f:
                return re.search(r"^repository=(.*)$", f.read(), re.M).group(1)
        r = configure("staging")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("give it -DDUVAREL_CONFIG=<file>", " ".join(r.stderr.split()))
        r = configure("staging", f"-DDUVAREL_CONFIG={staging}")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(repository(), f"https://localhost:{UPDATE_PORT}/staging/apt")
        # the shipped preset in the same tree compiles in the shipped configuration again
        r = configure("package")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(repository(), "https://duvarel.com/desktop/apt")

    def start_polkit(self):
        """A system bus and polkit's daemon of this test's own, in its own mount namespace."""
        if os.environ.get("DUVAREL_ISOLATED") != "1":
            self.skipTest("needs the test's own mount namespace (shell/tests/e2e/isolated as root)")
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/dbus"], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", "/run/dbus"], check=False)
        bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (bus.kill(), bus.wait()))
        wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10, "the system bus")
        polkit = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (polkit.kill(), polkit.wait()))
        wait_for(lambda: subprocess.run(["pkaction", "--action-id", "org.freedesktop.policykit.exec"],
                                        capture_output=True).returncode == 0, 15, "polkit")

    def test_the_password_prompt_says_what_it_is_for(self):
        self.start_polkit()
        self.apt_ok("install", "-y", "--no-install-recommends", self.deb["1.0.0"], source="/dev/null")
        utf8 = {**os.environ, "LC_ALL": "C.UTF-8"}
        r = subprocess.run(["pkaction", "--action-id", POLKIT_ACTION, "--verbose"], capture_output=True, text=True,
                           env=utf8)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("description:       Atualizar o Duvarel\n", r.stdout)
        # (pkaction writes what is not ASCII as "?": the message as polkit hands it to agents)
        actions = subprocess.run(["gdbus", "call", "--system", "--dest", "org.freedesktop.PolicyKit1", "--object-path",
                                  "/org/freedesktop/PolicyKit1/Authority", "--method",
                                  "org.freedesktop.PolicyKit1.Authority.EnumerateActions", ""],
                                 capture_output=True, text=True, env=utf8).stdout
        self.assertIn(f"'{POLKIT_ACTION}', 'Atualizar o Duvarel', 'Autenticação necessária para atualizar o Duvarel'",
                      actions)
        self.assertIn("org.freedesktop.policykit.exec.path -> /usr/games/duvarel\n", r.stdout)
        self.assertIn("org.freedesktop.policykit.exec.argv1 -> --apt-upgrade\n", r.stdout)
        # what any user may do is what pkexec's own action allows: nothing without an
        # administrator's password
        generic = subprocess.run(["pkaction", "--action-id", "org.freedesktop.policykit.exec", "--verbose"],
                                 capture_output=True, text=True).stdout
        implicit = lambda text: re.findall(r"^  implicit \w+: +(.*)$", text, re.M)
        self.assertEqual(implicit(r.stdout), implicit(generic))
        self.assertEqual(implicit(r.stdout), ["auth_admin"] * 3)

        # a player's pkexec, as "Atualizar agora" starts it: the prompt names the update; a wrong
        # password changes nothing
        pid, fd = pty.fork()
        if pid == 0:
            os.execvpe("runuser", ["runuser", "-u", "nobody", "--", "pkexec", "/usr/games/duvarel",
                                   "--apt-upgrade", "1.1.0"], utf8)
        seen = b""
        def read_until(text, timeout=20):
            nonlocal seen
            deadline = time.monotonic() + timeout
            while text not in seen and time.monotonic() < deadline:
                if select.select([fd], [], [], 0.2)[0]:
                    try:
                        seen += os.read(fd, 4096)
                    except OSError:
                        break
            return text in seen
        self.assertTrue(read_until(b"Password:"), seen.decode(errors="replace"))
        shown = seen.decode()
        self.assertIn(f"AUTHENTICATING FOR {POLKIT_ACTION}", shown)
        self.assertIn("Autenticação necessária para atualizar o Duvarel", shown)
        os.write(fd, b"not-the-password\n")
        read_until(b"AUTHENTICATION FAILED")
        # pkexec ends after the refusal; one still asking after that is ended, so the test cannot
        # hang on it
        deadline = time.monotonic() + 30
        while (ended := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
            read_until(b"\0", timeout=0.5)
        if ended[0] == 0:
            subprocess.run(["pkill", "-KILL", "-s", str(os.getsid(pid))], check=False)
            ended = os.waitpid(pid, 0)
        status = ended[1]
        os.close(fd)
        self.assertNotEqual(os.waitstatus_to_exitcode(status), 0, seen.decode(errors="replace"))
        self.assertEqual(installed_version(), "1.0.0")


if __name__ == "__main__":
    unittest.main()
