"""`duvarel-release publish` with the real minisign, gpg and apt tools: a release for both platforms
laid out in a site folder, judged as the client judges it over real HTTPS (through a cache that
keeps old files too), the refusals that leave the site as it was, and a key rotation."""
# ctest: no-display
import base64
import hashlib
import json
import os
import shutil
import stat
import subprocess
import ssl
import tempfile
import unittest
import urllib.request

from harness import FIXTURE, RELEASE_TOOL, UPDATE_PORT, ClientTest, Server

PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
CACHE = 48448
APT_KEY = "<repositorio@duvarel.test>"
OTHER_KEY = "<outra@duvarel.test>"


def installer(folder, version):
    """A small NSIS installer with the version resource of the client's own."""
    script = os.path.join(folder, f"v{version}.nsi")
    out = os.path.join(folder, f"Duvarel-{version}-setup.exe")
    with open(script, "w") as f:
        f.write(f'Unicode true\nOutFile "{out}"\nVIProductVersion "{version}.0"\n'
                f'VIAddVersionKey /LANG=0 "ProductName" "Duvarel"\n'
                f'VIAddVersionKey /LANG=0 "FileDescription" "Duvarel {version}"\n'
                f'VIAddVersionKey /LANG=0 "LegalCopyright" "Duvarel"\n'
                f'VIAddVersionKey /LANG=0 "ProductVersion" "{version}"\n'
                f'VIAddVersionKey /LANG=0 "FileVersion" "{version}"\nSection\nSectionEnd\n')
    subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
    return out


def tree(folder):
    """Every file under the folder with its digest and mode."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (hashlib.sha256(f.read()).hexdigest(),
                                                        stat.S_IMODE(os.stat(path).st_mode))
    return found


class CachingProxy:
    """A cache in front of the site, as a CDN is: each path is kept from its first answer on and
    served from there; a request with "Cache-Control: no-cache" goes to the site again, unless the
    cache is told to ignore it."""

    def __init__(self, site, honour_no_cache=True):
        self.site = site
        self.kept = {}
        self.honour = honour_no_cache
        self.asked = []  # (path, no-cache)
        self.server = Server(CACHE, {})
        self.server.routes = self  # every path is answered here
        self.server.start()

    def get(self, _path):
        return self.answer

    def answer(self, handler):
        path = handler.path
        fresh = "no-cache" in handler.headers.get("Cache-Control", "")
        self.asked.append((path, fresh))
        if path not in self.kept or (fresh and self.honour):
            file = os.path.join(self.site, path.lstrip("/"))
            self.kept[path] = open(file, "rb").read() if os.path.isfile(file) else None
        body = self.kept[path]
        handler.send_response(200 if body is not None else 404)
        handler.send_header("Content-Length", str(len(body or b"")))
        handler.end_headers()
        handler.wfile.write(body or b"")

    def stop(self):
        self.server.stop()


class Release(ClientTest):
    def setUp(self):
        super().setUp()
        for program in ("minisign", "makensis", "gpg", "apt-ftparchive"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing")
        if not RELEASE_TOOL or not PACKAGES or not os.path.exists(f"{PACKAGES}/duvarel_1.1.0_amd64.deb"):
            self.skipTest("the release tool or the test packages are missing")
        self.work = tempfile.mkdtemp(prefix="duvarel-release-")
        self.addCleanup(shutil.rmtree, self.work)
        self.site = os.path.join(self.work, "site")
        # the repository's keys, in a GnuPG home of the test's own
        self.gnupg = os.path.join(self.work, "gnupg")
        shutil.copytree(f"{FIXTURE}/gnupg", self.gnupg, ignore=shutil.ignore_patterns("S.*"))
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=self.env(), check=False)
        self.key = {"client": f"{FIXTURE}/minisign.key"}
        self.pub = {}
        for name in ("next", "stranger"):
            subprocess.run(["minisign", "-G", "-W", "-p", self.path(f"{name}.pub"), "-s", self.path(f"{name}.key")],
                           check=True, capture_output=True)
            self.key[name] = self.path(f"{name}.key")
        for name, pub in (("client", f"{FIXTURE}/minisign.pub"), ("next", self.path("next.pub"))):
            with open(pub, "rb") as f:
                self.pub[name] = base64.b64encode(f.read()).decode()
        self.exe = {v: installer(self.work, v) for v in ("1.0.0", "1.1.0")}
        self.deb = {v: f"{PACKAGES}/duvarel_{v}_amd64.deb" for v in ("1.0.0", "1.1.0")}

    def path(self, name):
        return os.path.join(self.work, name)

    def env(self):
        return {**os.environ, "GNUPGHOME": self.gnupg}

    def tool(self, *args):
        r = subprocess.run([RELEASE_TOOL, *args], capture_output=True, text=True, timeout=120, env=self.env(),
                           stdin=subprocess.DEVNULL)
        return r.returncode, (r.stdout.strip().splitlines() or [""])[-1]

    def publish(self, version, *keys, apt_key=APT_KEY, packages=None, more=()):
        args = ["publish", self.site, *(packages or (self.exe[version], self.deb[version])), "--version", version,
                "--base-url", f"https://localhost:{CACHE}", "--apt-key", apt_key, *more]
        for k in keys or ("client",):
            args += ["--key", self.key[k]]
        return self.tool(*args)

    def client_check(self, platform, state, current="1.0.0"):
        """The check a shipped client makes through the cache, with its state file."""
        target, bundle = platform
        return self.tool("check", f"https://localhost:{CACHE}/latest.json", "--cacert", f"{FIXTURE}/ca.pem",
                         "--current-version", current, "--target", target, "--arch", "x86_64", "--bundle-type",
                         bundle, "--require-signature", "yes", "--state", state, "--pubkey", self.pub["client"])

    def test_a_release_for_both_platforms(self):
        rc, line = self.publish("1.1.0", more=["--notes", "Correções"])
        self.assertEqual(rc, 0, line)
        files = tree(self.site)
        for name in ("latest.json", "latest.json.minisig", "Duvarel-1.1.0-setup.exe", "Duvarel-1.1.0-setup.exe.minisig",
                     "duvarel_1.1.0_amd64.deb", "apt/dists/stable/InRelease", "apt/duvarel-archive-keyring.gpg",
                     "apt/pool/main/d/duvarel/duvarel_1.1.0_amd64.deb"):
            self.assertIn(name, files)
        self.assertEqual({mode for _, mode in files.values()}, {0o644}, "readable by a web server")
        self.assertEqual([d for d in os.listdir(self.work) if d.startswith(".site")], [], "nothing staged is left")
        with open(f"{self.site}/latest.json") as f:
            manifest = json.load(f)
        self.assertEqual((manifest["version"], manifest["notes"]), ("1.1.0", "Correções"))
        self.assertEqual(sorted(manifest["platforms"]), ["linux-x86_64-deb", "windows-x86_64"])

        # apt trusts the repository with the keyring the package installs
        unpacked = self.path("unpacked")
        subprocess.run(["dpkg-deb", "-x", self.deb["1.1.0"], unpacked], check=True)
        keyring = f"{unpacked}/usr/share/keyrings/duvarel-archive-keyring.gpg"
        r = subprocess.run(["gpgv", "--keyring", keyring, f"{self.site}/apt/dists/stable/InRelease"],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

        cache = CachingProxy(self.site)
        self.addCleanup(cache.stop)
        for platform, package in ((("linux", "deb"), "duvarel_1.1.0_amd64.deb"),
                                  (("windows", "nsis"), "Duvarel-1.1.0-setup.exe")):
            with self.subTest(platform):
                rc, line = self.client_check(platform, self.path(f"state-{platform[0]}.json"))
                self.assertEqual(rc, 0, line)
                record = json.loads(line)
                self.assertEqual((record["version"], record["download_url"]),
                                 ("1.1.0", f"https://localhost:{CACHE}/{package}"))
                with open(self.path("signature"), "wb") as f:
                    f.write(base64.b64decode(record["signature"]))
                rc, line = self.tool("verify", f"{self.site}/{package}", self.path("signature"), "--version", "1.1.0",
                                     "--pubkey", self.pub["client"])
                self.assertEqual((rc, line), (0, "ok"))

        # a check of a manifest with no package for this platform is a failure, not "no update"
        with open(self.path("windows-only.json"), "w") as f:
            json.dump({"version": "1.1.0", "platforms": {"windows-x86_64": manifest["platforms"]["windows-x86_64"]}}, f)
        rc, line = self.tool("check", self.path("windows-only.json"), "--current-version", "1.1.0", "--target", "linux",
                             "--bundle-type", "deb", "--require-signature", "no")
        self.assertEqual(rc, 1, line)
        self.assertIn("None of the fallback platforms", line)

    def test_what_is_refused_leaves_the_site_as_it_was(self):
        rc, line = self.publish("1.0.0")
        self.assertEqual(rc, 0, line)
        published = tree(self.site)
        rebuilt = self.path("rebuilt/Duvarel-1.0.0-setup.exe")
        os.makedirs(os.path.dirname(rebuilt))
        with open(self.exe["1.0.0"], "rb") as f, open(rebuilt, "wb") as out:
            out.write(f.read() + b"rebuilt")
        exe, deb = self.exe["1.1.0"], self.deb["1.1.0"]
        # the package as a build for another channel would make it: its apt source elsewhere
        raw = self.path("raw")
        subprocess.run(["dpkg-deb", "-R", deb, raw], check=True)
        postinst = os.path.join(raw, "DEBIAN", "postinst")
        with open(postinst) as f:
            text = f.read().replace(f"repository=https://localhost:{UPDATE_PORT}/desktop/apt",
                                    f"repository=https://localhost:{UPDATE_PORT}/staging/apt")
        with open(postinst, "w") as f:
            f.write(text)
        elsewhere = self.path("elsewhere/duvarel_1.1.0_amd64.deb")
        os.makedirs(os.path.dirname(elsewhere))
        subprocess.run(["dpkg-deb", "-b", raw, elsewhere], check=True, capture_output=True)
        cases = [
            ("a package whose apt source is another repository",
             ("1.1.0", ("client",), APT_KEY, (exe, elsewhere)), "not this site's repository"),
            ("the repository signed by a key the package does not carry",
             ("1.1.0", ("client",), OTHER_KEY, (exe, deb)), "apt would refuse the repository"),
            ("a minisign key the client does not know",
             ("1.1.0", ("stranger",), APT_KEY, (exe, deb)), "does not verify with the client's keys"),
            ("packages of another version", ("1.2.0", ("client",), APT_KEY, (exe, deb)),
             "is version 1.1.0, the release 1.2.0"),
            ("a platform dropped", ("1.1.0", ("client",), APT_KEY, (deb,)), "offers windows-x86_64"),
            ("two installers", ("1.1.0", ("client",), APT_KEY, (exe, exe)), "two packages for windows-x86_64"),
            ("a published name with other contents", ("1.0.0", ("client",), APT_KEY, (rebuilt, self.deb["1.0.0"])),
             "already published with other contents"),
        ]
        for name, (version, keys, apt_key, packages), expected in cases:
            with self.subTest(name):
                rc, line = self.publish(version, *keys, apt_key=apt_key, packages=packages)
                self.assertEqual(rc, 1, line)
                self.assertIn(expected, line)
                self.assertEqual(tree(self.site), published)
                self.assertEqual([d for d in os.listdir(self.work) if d.startswith(".site")], [])

    def test_rollback_is_refused(self):
        rc, line = self.publish("1.1.0")
        self.assertEqual(rc, 0, line)
        published = tree(self.site)
        os.remove(f"{self.site}/Duvarel-1.1.0-setup.exe")  # so the older installer is not refused by name
        published.pop("Duvarel-1.1.0-setup.exe")
        rc, line = self.publish("1.0.0")
        self.assertEqual(rc, 1, line)
        self.assertIn("client refuses the release", line)
        self.assertEqual(tree(self.site), published)

    def test_a_cache_that_kept_the_old_signature(self):
        context = ssl.create_default_context(cafile=f"{FIXTURE}/ca.pem")
        for honour, offered in ((True, "1.1.0"), (False, None)):
            with self.subTest("the cache honours no-cache" if honour else "the cache ignores no-cache"):
                shutil.rmtree(self.site, ignore_errors=True)
                rc, line = self.publish("1.0.0")
                self.assertEqual(rc, 0, line)
                cache = CachingProxy(self.site, honour_no_cache=honour)
                # the cache holds the signature of 1.0.0 when 1.1.0 is published
                urllib.request.urlopen(f"https://localhost:{CACHE}/latest.json.minisig", context=context).read()
                rc, line = self.publish("1.1.0")
                self.assertEqual(rc, 0, line)
                state = self.path("state.json")
                if os.path.exists(state):
                    os.remove(state)
                rc, line = self.client_check(("linux", "deb"), state)
                cache.stop()
                if offered:
                    self.assertEqual((rc, json.loads(line)["version"]), (0, offered), line)
                    self.assertIn(("/latest.json", True), cache.asked)
                    self.assertIn(("/latest.json.minisig", True), cache.asked)
                else:
                    self.assertEqual(rc, 1, line)
                    self.assertFalse(os.path.exists(state))

    def test_rotation_then_the_successor_alone(self):
        # the key in force and its successor, with the statement for clients that know only the first
        rc, line = self.publish("1.0.0", "client", "next", more=["--successor", self.path("next.pub")])
        self.assertEqual(rc, 0, line)
        self.assertIn("latest.json.rotation", tree(self.site))
        cache = CachingProxy(self.site)
        self.addCleanup(cache.stop)
        state = self.path("state.json")
        rc, line = self.client_check(("linux", "deb"), state, current="0.9.0")
        self.assertEqual(rc, 0, line)
        with open(state) as f:
            learnt = json.load(f)
        self.assertEqual(learnt["successorKey"], self.pub["next"])
        # then the successor alone: a client of the rotation release takes it
        rc, line = self.publish("1.1.0", "next")
        self.assertEqual(rc, 0, line)
        cache.kept.clear()
        rc, line = self.client_check(("windows", "nsis"), state)
        self.assertEqual(rc, 0, line)
        self.assertEqual(json.loads(line)["version"], "1.1.0")
        # and the old key alone is no longer taken by it
        rc, line = self.publish("1.1.0", "client", packages=(self.exe["1.1.0"], self.deb["1.1.0"]))
        self.assertEqual(rc, 1, line)


if __name__ == "__main__":
    unittest.main()
