"""The client kept current by apt from the studio's signed repository: built with the release tool
from the test packages (1.0.0 and 1.1.0) and a throwaway OpenPGP key, served over HTTPS on
localhost. Needs root (it installs into the system); apt trusts the test's certificate authority
through APT_CONFIG, for this test's runs only."""
# ctest: system
import json
import os
import re
import shutil
import subprocess
import time
import unittest

from harness import FIXTURE, RELEASE_TOOL, ClientTest, UPDATE_PORT, installed_version, wait_for

PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
SOURCE = "/etc/apt/sources.list.d/duvarel.sources"
KEYRING = "/usr/share/keyrings/duvarel-archive-keyring.gpg"
REPOSITORY = f"https://localhost:{UPDATE_PORT}/desktop/apt"
APT_KEY = "<repositorio@duvarel.test>"
OTHER_KEY = "<outra@duvarel.test>"
LISTS = "/var/lib/apt/lists"
CACHE = "/var/cache/apt/archives"



class AptRepositoryTest(ClientTest):
    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        if not PACKAGES or not os.path.isdir(PACKAGES) or not RELEASE_TOOL:
            self.skipTest("DUVAREL_PACKAGES or DUVAREL_RELEASE is not set")
        self.deb = {v: os.path.join(PACKAGES, f"duvarel_{v}_amd64.deb") for v in ("1.0.0", "1.1.0")}
        os.chmod(self.home, 0o755)  # apt reads the test's keyring and lists as its own user
        self.www = os.path.join(self.home, "www")
        self.repo = os.path.join(self.www, "desktop", "apt")
        # the keys, copied so that signing leaves the fixture as it is
        self.gnupg = os.path.join(self.home, "gnupg")
        shutil.copytree(f"{FIXTURE}/gnupg", self.gnupg, ignore=shutil.ignore_patterns("S.*", "*.lock"))
        # apt as Debian ships it (this machine's apt.conf.d may switch the date checks off), trusting
        # the test's certificate authority for localhost
        self.apt_config = os.path.join(self.home, "apt.conf")
        os.makedirs(os.path.join(self.home, "apt.conf.d"))
        with open(self.apt_config, "w") as f:
            f.write(f'Dir::Etc::parts "{self.home}/apt.conf.d";\n'
                    f'Acquire::https::localhost::CaInfo "{FIXTURE}/ca.pem";\n'
                    'Acquire::Check-Valid-Until "true";\nAcquire::Check-Date "true";\n')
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
        if os.path.exists(SOURCE):
            os.remove(SOURCE)

    def gpg_env(self):
        return {**os.environ, "GNUPGHOME": self.gnupg}

    def apt(self, *args, source=None):
        """apt-get with this test's trust; `source` limits it to that one source file."""
        scope = ["-o", f"Dir::Etc::sourcelist={source}", "-o", "Dir::Etc::sourceparts=-"] if source else []
        return subprocess.run(["apt-get", *scope, *args], capture_output=True, text=True,
                              env={**os.environ, "DEBIAN_FRONTEND": "noninteractive", "APT_CONFIG": self.apt_config})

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

    def test_installed_and_upgraded_by_apt_refused_repositories_and_purge(self):
        # a player who adds the repository by hand installs 1.0.0 from it
        self.publish("1.0.0")
        one_package = self.metadata_bytes()
        keyring = os.path.join(self.home, "keyring.gpg")
        subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, f"{FIXTURE}/apt-key.asc"],
                       check=True, capture_output=True, env=self.gpg_env())
        bootstrap = os.path.join(self.home, "duvarel.sources")
        with open(bootstrap, "w") as f:
            f.write(f"Types: deb\nURIs: {REPOSITORY}\nSuites: stable\nComponents: main\nSigned-By: {keyring}\n")
        r = self.refresh(bootstrap)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.apt_ok("install", "-y", "--no-install-recommends", "duvarel", source=bootstrap)
        self.assertEqual(installed_version(), "1.0.0")
        # the package brought the repository's source and keyring along
        with open(SOURCE) as f:
            source = f.read()
        self.assertIn(f"URIs: {REPOSITORY}\n", source)
        self.assertIn(f"Signed-By: {KEYRING}\n", source)
        with open(KEYRING, "rb") as f, open(keyring, "rb") as g:
            self.assertEqual(f.read(), g.read())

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
        self.refused_in_the_client("expired")

        self.publish("1.1.0", key=OTHER_KEY)
        r = self.refresh()
        self.assertNotEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout + r.stderr, r"NO_PUBKEY|not signed")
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


if __name__ == "__main__":
    unittest.main()
