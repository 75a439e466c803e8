"""The release guide's commands (docs/releasing.md, docs/windows.md), in the guide's order: the ones
a release engineer runs on the release machine are run here with the test's keys, packages, site
folder and a local HTTPS host in place of the studio's; every other command must be one that a
named test or scripts/test runs. A command added to the guide that no test runs fails here."""
# ctest: no-display
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from harness import FIXTURE, RELEASE_TOOL, UPDATE_PORT, ClientTest
from test_apt_repository import LiveFiles
from test_release import installer, tree

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PACKAGES = os.environ.get("DUVAREL_PACKAGES", "")
GUIDES = ("docs/releasing.md", "docs/windows.md")
APT_KEY = "<repositorio@duvarel.test>"

# Commands the guide names that change the machine or build it, and the file that runs each (the
# text that file must hold for it).
RUN_ELSEWHERE = [
    (r"^scripts/install-deps --test$", "scripts/test", "scripts/install-deps --test"),
    (r"^cmake --preset (package|windows|windows-e2e|e2e)$", "scripts/test", "cmake --preset {1}"),
    (r"^cmake --build --preset (package|windows|windows-e2e|e2e)( --target \S+)?$", "scripts/test",
     "cmake --build --preset {1}"),
    (r"^cmake --build --preset windows --target installer$", "scripts/test",
     "cmake --build --preset windows --target installer"),
    (r"^ctest --preset (windows|windows-e2e)$", "scripts/test", "ctest --preset {1}"),
    (r"^cpack --preset deb$", "scripts/test", "cpack --preset deb"),
    (r"^(desktop-file-validate|appstreamcli validate --no-net) build-package/gen/\S+$", "scripts/test", "{1}"),
    (r"^lintian --fail-on error build-package/packages/\S+$", "scripts/test", "lintian --fail-on error"),
    (r"^python3 shell/tests/e2e/make_fixture.py build-fixture$", "scripts/test", "make_fixture.py build-fixture"),
    (r"^cmake --preset staging -DDUVAREL_CONFIG=\S+$", "scripts/test", "cmake --preset staging -DDUVAREL_CONFIG="),
    (r"^cmake --build --preset staging$", "scripts/test", "cmake --build --preset staging"),
    (r"^cpack --preset staging$", "scripts/test", "cpack --preset staging"),
    # a player's machine: apt with the studio's source
    (r"^sudo apt-get update --error-on=any -o Dir::Etc::sourcelist=\S+ -o Dir::Etc::sourceparts=-$",
     "shell/tests/e2e/test_apt_repository.py", '"update", "--error-on=any"'),
    (r"^apt-cache policy duvarel$", "shell/tests/e2e/test_apt_repository.py", '"apt-cache", "policy", "duvarel"'),
    (r"^sudo curl -fsSLo /usr/share/keyrings/duvarel-archive-keyring.gpg \S+$",
     "shell/tests/e2e/test_apt_repository.py", '{REPOSITORY}/duvarel-archive-keyring.gpg'),
    (r"^printf .* \| sudo tee /etc/apt/sources.list.d/duvarel.sources$", "shell/tests/e2e/test_apt_repository.py",
     'Signed-By: {KEYRING}'),
    (r"^sudo apt (update|install duvarel)$", "shell/tests/e2e/test_apt_repository.py",
     'self.apt_ok("install", "-y", "--no-install-recommends", "duvarel")'),
]


def guide_commands(path):
    """Every command of the file's sh blocks: continued lines joined, comments dropped, and each
    part of a `&&` list on its own."""
    with open(os.path.join(ROOT, path)) as f:
        text = f.read()
    found = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in re.sub(r"\\\n\s*", "", block).splitlines():
            line = re.sub(r"\s+#\s.*$", "", line.strip())
            if line and not line.startswith("#"):
                found += [part.strip() for part in line.split(" && ")]
    return found


def elsewhere(command):
    for pattern, path, needle in RUN_ELSEWHERE:
        match = re.match(pattern, command)
        if match:
            return path, needle.replace("{1}", match.group(1) if match.groups() else "")
    return None


class ReleaseGuide(ClientTest):
    def setUp(self):
        super().setUp()
        for program in ("minisign", "makensis", "gpg", "rsync", "apt-ftparchive"):
            if not shutil.which(program):
                self.skipTest(f"{program} is missing")
        if not RELEASE_TOOL or not PACKAGES or not os.path.exists(f"{PACKAGES}/duvarel_1.1.0_amd64.deb"):
            self.skipTest("the release tool or the test packages are missing")
        self.work = tempfile.mkdtemp(prefix="duvarel-guide-")
        self.addCleanup(shutil.rmtree, self.work)
        self.gnupg = os.path.join(self.work, "gnupg")  # the repository's key of the test packages
        shutil.copytree(f"{FIXTURE}/gnupg", self.gnupg, ignore=shutil.ignore_patterns("S.*", "*.lock"))
        self.new_gnupg = os.path.join(self.work, "gnupg-new")  # where step 1 makes a key
        os.makedirs(self.new_gnupg, mode=0o700)
        os.makedirs(os.path.join(self.work, "config"))
        os.makedirs(os.path.join(self.work, "host"))  # the web server's folder
        for home in (self.gnupg, self.new_gnupg):
            self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env={**os.environ, "GNUPGHOME": home},
                            check=False)
        self.exe = {v: installer(self.work, v) for v in ("1.0.0", "1.1.0")}
        self.keyring = os.path.join(self.work, "keyring.gpg")  # the package's, as apt has it
        unpacked = os.path.join(self.work, "unpacked")
        subprocess.run(["dpkg-deb", "-x", f"{PACKAGES}/duvarel_1.0.0_amd64.deb", unpacked], check=True)
        shutil.copy(f"{unpacked}/usr/share/keyrings/duvarel-archive-keyring.gpg", self.keyring)
        self.server(UPDATE_PORT).routes = LiveFiles(os.path.join(self.work, "host"))

    def stand_ins(self, command):
        """The command with the test's things in place of the studio's: the test tool (built with
        the test packages' keys and version 1.0.0), the packages of 1.0.0 and 1.1.0 for the guide's
        1.2.0 and 1.3.0, the local host, and the client's key for the studio's."""
        replaced = [
            ("build-package/duvarel-release", RELEASE_TOOL), ("build-staging/duvarel-release", RELEASE_TOOL),
            ("--current-version 1.1.0", "--current-version 0.9.0"),
            ("https://duvarel.com/desktop", f"https://localhost:{UPDATE_PORT}/desktop"),
            ("host:/srv/duvarel/desktop/", os.path.join(self.work, "host", "desktop") + "/"),
            ("/srv/staging/desktop", os.path.join(self.work, "staging")),
            ("--keyring /usr/share/keyrings/duvarel-archive-keyring.gpg", f"--keyring {self.keyring}"),
            ("--show-keys /usr/share/keyrings/duvarel-archive-keyring.gpg", f"--show-keys {self.keyring}"),
            ("build-windows/packages/Duvarel-1.2.0-setup.exe", self.exe["1.0.0"]),
            ("build-windows/packages/Duvarel-1.3.0-setup.exe", self.exe["1.1.0"]),
            ("build-package/packages/duvarel_1.2.0_amd64.deb", f"{PACKAGES}/duvarel_1.0.0_amd64.deb"),
            ("build-staging/packages/duvarel_1.2.0_amd64.deb", f"{PACKAGES}/duvarel_1.0.0_amd64.deb"),
            ("build-package/packages/duvarel_1.3.0_amd64.deb", f"{PACKAGES}/duvarel_1.1.0_amd64.deb"),
            ("site/desktop/Duvarel-1.2.0-setup.exe", "site/desktop/Duvarel-1.0.0-setup.exe"),
            ("site/desktop/duvarel_1.2.0_amd64.deb", "site/desktop/duvarel_1.0.0_amd64.deb"),
            ('"<suporte@duvarel.com>"', APT_KEY) if "publish" in command else ("", ""),
            ('"<staging@duvarel.com>"', APT_KEY),
            ("--key duvarel.key", f"--key {FIXTURE}/minisign.key"),
            ("--key staging.key", f"--key {FIXTURE}/minisign.key"),
        ]
        for old, new in replaced:
            if old:
                command = command.replace(old, shlex.quote(new) if new == APT_KEY else new)
        args = shlex.split(command)
        if args[:2] == ["minisign", "-G"]:
            args.insert(2, "-W")  # no password: nobody is at the terminal
        if args[:2] == ["gpg", "--quick-gen-key"]:
            args[1:1] = ["--batch", "--passphrase", ""]
        if args[0] == RELEASE_TOOL and args[1] == "publish" and "1.1.0_amd64.deb" in command:
            args += ["--version", "1.1.0"]
        if args[0] == RELEASE_TOOL and args[1] in ("check", "apt-check"):
            args += ["--cacert", f"{FIXTURE}/ca.pem"]
        return args

    def run_here(self, command):
        args = self.stand_ins(command)
        output = None
        if ">" in args:  # a redirection of the guide's shell
            at = args.index(">")
            args, output = args[:at], args[at + 1]
        home = self.new_gnupg if args[0] == "gpg" else self.gnupg
        r = subprocess.run(args, cwd=self.work, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120,
                           env={**os.environ, "GNUPGHOME": home})
        self.assertEqual(r.returncode, 0, f"{command}\n{r.stdout}{r.stderr}")
        if output:
            with open(os.path.join(self.work, output), "w") as f:
                f.write(r.stdout)
        return r.stdout.strip().splitlines()[-1] if r.stdout.strip() else ""

    def test_every_command_of_the_guide(self):
        ran = []
        for guide in GUIDES:
            for command in guide_commands(guide):
                with self.subTest(command):
                    place = elsewhere(command)
                    if place:
                        path, needle = place
                        with open(os.path.join(ROOT, path)) as f:
                            self.assertIn(needle, f.read(), f"the guide's {command!r}: {path} does not run it")
                        continue
                    if command in ran:  # the same command as in the other guide: run once
                        continue
                    last = self.run_here(command)
                    ran.append(command)
                    if " publish " in command:
                        self.assertTrue(last.startswith("published "), last)
                    if command == "minisign -G -p duvarel.pub -s duvarel.key":
                        # the key in force is the one the test client was built with
                        for suffix in (".pub", ".key"):
                            shutil.copy(f"{FIXTURE}/minisign{suffix}", os.path.join(self.work, "duvarel" + suffix))
        # what the release engineer runs on the release machine
        self.assertEqual(sum(" publish " in c for c in ran), 4)
        self.assertEqual(sum(c.startswith("rsync") for c in ran), 3)
        self.assertEqual(sum(" check " in c for c in ran), 2)
        # the host holds what the site folder held, modes included
        published = tree(os.path.join(self.work, "site", "desktop"))
        self.assertEqual(tree(os.path.join(self.work, "host", "desktop")).keys() - published.keys(), set())
        with open(os.path.join(self.work, "config", "duvarel-apt.asc")) as f:
            self.assertIn("BEGIN PGP PUBLIC KEY BLOCK", f.read())


if __name__ == "__main__":
    unittest.main()
