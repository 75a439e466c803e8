#!/usr/bin/env python3
"""The studio's apt repository with 1, 10 and 100 versions of the client's package (copies of the
test package under new version numbers): the time `duvarel-release apt-repo` takes to publish
them all at once, to add one more version, and to sign again with no new package; the size of the
repository's metadata (one publication's files; all of dists/ with the by-hash copies a day keeps)
and of what a player's `apt-get update` downloads from it over HTTPS: the first time, after one
more version, and with nothing new.

apt runs as the calling user with lists and caches of its own (nothing on the machine changes).

Usage: bench/apt_publish.py [versions...]   (default: 1 10 100)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from common import ROOT, harness, median

APT_KEY = "<repositorio@duvarel.test>"
COUNTS = [int(a) for a in sys.argv[1:]] or [1, 10, 100]
RUNS = 3


def make_versions(template, count, folder):
    """`count` packages of the client, versions 1.0.1 up, built from the test package."""
    unpacked = os.path.join(folder, "unpacked")
    subprocess.run(["dpkg-deb", "-R", template, unpacked], check=True)
    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    debs = []
    for i in range(1, count + 2):  # one more than asked, for the "one more version" run
        version = f"1.0.{i}"
        with open(control, "w") as f:
            f.write("".join(f"Version: {version}\n" if line.startswith("Version: ") else line + "\n"
                            for line in text.splitlines()))
        deb = os.path.join(folder, f"duvarel_{version}_amd64.deb")
        subprocess.run(["dpkg-deb", "-Zgzip", "-z1", "-b", unpacked, deb], check=True, capture_output=True)
        debs.append(deb)
    return debs


class CountingFiles(dict):
    """The test server's routes: every path answered from the folder, its bytes counted."""

    def __init__(self, root):
        super().__init__()
        self.root = root
        self.sent = 0
        self.lock = threading.Lock()

    def get(self, path, default=None):
        def answer(handler):
            try:
                with open(os.path.join(self.root, path.lstrip("/")), "rb") as f:
                    status, body = 200, f.read()
            except OSError:
                status, body = 404, b""
            handler.send_response(status)
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)
            with self.lock:
                self.sent += len(body)
        return answer


def dir_bytes(folder, by_hash=True):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, files in os.walk(folder) for n in files
               if by_hash or "/by-hash/" not in d + "/")


def main():
    fixture = os.environ["DUVAREL_FIXTURE"]
    tool = os.environ["DUVAREL_RELEASE"]
    template = os.path.join(ROOT, "build-e2e-package", "packages", "duvarel_1.0.0_amd64.deb")
    work = tempfile.mkdtemp(prefix="duvarel-bench-")
    server = None
    try:
        gnupg = os.path.join(work, "gnupg")
        shutil.copytree(f"{fixture}/gnupg", gnupg, ignore=shutil.ignore_patterns("S.*", "*.lock"))
        env = {**os.environ, "GNUPGHOME": gnupg}
        debs = make_versions(template, max(COUNTS), work)
        www = os.path.join(work, "www")
        files = CountingFiles(www)
        server = harness.Server(0)
        server.routes = files  # (an empty mapping given to the constructor would be replaced)
        server.start()
        port = server.httpd.server_address[1]

        # apt as a player has it, in folders of its own
        state = os.path.join(work, "apt")
        for d in ("lists/partial", "cache/archives/partial", "etc/sources.list.d", "etc/apt.conf.d"):
            os.makedirs(os.path.join(state, d))
        keyring = os.path.join(work, "keyring.gpg")
        subprocess.run(["gpg", "--batch", "--yes", "--dearmor", "--output", keyring, f"{fixture}/apt-key.asc"],
                       check=True, env=env, capture_output=True)
        with open(os.path.join(state, "etc", "sources.list.d", "duvarel.sources"), "w") as f:
            f.write(f"Types: deb\nURIs: https://localhost:{port}/apt\nSuites: stable\nComponents: main\n"
                    f"Signed-By: {keyring}\n")
        apt_config = os.path.join(state, "apt.conf")
        with open(apt_config, "w") as f:
            f.write(f'Dir::State::Lists "{state}/lists";\nDir::Cache "{state}/cache";\n'
                    f'Dir::Etc::sourcelist "/dev/null";\nDir::Etc::sourceparts "{state}/etc/sources.list.d";\n'
                    f'Dir::Etc::parts "{state}/etc/apt.conf.d";\nDebug::NoLocking "true";\nAPT::Sandbox::User "";\n'
                    f'Acquire::https::localhost::CaInfo "{fixture}/ca.pem";\n')

        def refresh():
            files.sent = 0
            r = subprocess.run(["apt-get", "update", "--error-on=any"], capture_output=True, text=True,
                               env={**os.environ, "APT_CONFIG": apt_config})
            if r.returncode:
                raise SystemExit(r.stdout + r.stderr)
            return files.sent

        def publish(repo, *packages):
            t = time.perf_counter()
            r = subprocess.run([tool, "apt-repo", repo, *packages, "--key", APT_KEY], capture_output=True,
                               text=True, env=env)
            if r.returncode:
                raise SystemExit(r.stdout + r.stderr)
            return (time.perf_counter() - t) * 1000

        print(f"package {os.path.getsize(template)} bytes; median of {RUNS} runs")
        print(f"{'versions':>8} | {'publish all':>11} | {'one more':>8} | {'re-sign':>7} | {'metadata':>8} | {'dists/':>8} | "
              f"{'1st refresh':>11} | {'after one more':>14} | {'nothing new':>11}")
        for count in COUNTS:
            first, more, resign = [], [], []
            for run in range(RUNS):
                repo = os.path.join(www, "apt")
                shutil.rmtree(repo, ignore_errors=True)
                first.append(publish(repo, *debs[:count]))
                if run == RUNS - 1:
                    shutil.rmtree(os.path.join(state, "lists"))
                    os.makedirs(os.path.join(state, "lists", "partial"))
                    first_refresh = refresh()
                more.append(publish(repo, debs[count]))
                if run == RUNS - 1:
                    more_refresh = refresh()
                    same_refresh = refresh()
                resign.append(publish(repo))
            metadata = dir_bytes(os.path.join(repo, "dists"), by_hash=False)
            dists = dir_bytes(os.path.join(repo, "dists"))
            print(f"{count:>8} | {median(first):>8.0f} ms | {median(more):>5.0f} ms | {median(resign):>4.0f} ms | "
                  f"{metadata:>8} | {dists:>8} | {first_refresh:>11} | {more_refresh:>14} | {same_refresh:>11}")
    finally:
        if server:
            server.stop()
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env={**os.environ, "GNUPGHOME": os.path.join(work, "gnupg")},
                       capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
