"""Packages, signatures and the hand-over with real peers: keys and signatures made by the
minisign tool, archives made by zip and by Python's zipfile, downloads from a local HTTPS
server, and a stand-in installer that records its arguments."""
# ctest: no-display
import base64
import io
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
import zipfile

from harness import FIXTURE, RELEASE_TOOL, ClientTest, stand_in_installer, wait_for

PORT = 48445


def run_tool(*args, env=None, timeout=120):
    r = subprocess.run([RELEASE_TOOL, *args], capture_output=True, text=True, timeout=timeout, env=env)
    lines = r.stdout.strip().splitlines()
    return r.returncode, (lines[-1] if lines else ""), r


class Peers(ClientTest):
    def setUp(self):
        super().setUp()
        if not RELEASE_TOOL:
            self.skipTest("DUVAREL_RELEASE is not set")
        self.dir = tempfile.mkdtemp(prefix="duvarel-pkg-", dir=self.home)
        # the tool's built-in key is the test build's: its secret half is in the fixture
        self.key = f"{FIXTURE}/minisign.key"
        subprocess.run(["minisign", "-G", "-W", "-p", f"{self.dir}/outra.pub", "-s", f"{self.dir}/outra.key"],
                       check=True, capture_output=True)
        with open(f"{self.dir}/outra.pub", "rb") as f:
            self.other_pubkey = base64.b64encode(f.read()).decode()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sign(self, path, comment=None, legacy=False, key=None):
        args = ["minisign", "-S", "-s", key or self.key, "-m", path]
        if legacy:
            args.append("-l")
        if comment is not None:
            args += ["-t", comment]
        subprocess.run(args, check=True, capture_output=True)
        return path + ".minisig"

    # ---- signatures -----------------------------------------------------------------------
    def test_signatures_made_by_minisign(self):
        pkg = self.file("package.zip", b"PK\x03\x04 content")
        other = self.file("outro.zip", b"PK\x03\x04 outro")
        cases = [
            ("prehashed with version", dict(comment="version:1.2.0"), "1.2.0", "ok"),
            ("legacy with version", dict(comment="version:1.2.0", legacy=True), "1.2.0", "ok"),
            ("prehashed without version", dict(), "1.2.0", "ok"),
            ("legacy without version", dict(legacy=True), "9.9.9", "ok"),
            ("other version", dict(comment="timestamp:1\tversion:1.2.1"), "1.2.0",
             "The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. "
             "The endpoint response may have been tampered with to force installing a different release."),
            ("other key", dict(comment="version:1.2.0", key=f"{self.dir}/outra.key"), "1.2.0",
             "The signature was created with a different key than the one provided"),
        ]
        for name, how, version, expected in cases:
            with self.subTest(name):
                sig = self.sign(pkg, **how)
                rc, line, _ = run_tool("verify", pkg, sig, "--version", version)
                self.assertEqual(line, expected)
                self.assertEqual(rc, 0 if expected == "ok" else 1)
        # a signature over other bytes, and an altered trusted comment
        sig = self.sign(pkg, comment="version:1.2.0")
        self.assertEqual(run_tool("verify", other, sig)[1], "The signature verification failed")
        with open(sig) as f:
            text = f.read()
        altered = self.file("alterada.minisig", text.replace("version:1.2.0", "version:1.2.5").encode())
        self.assertEqual(run_tool("verify", pkg, altered, "--version", "1.2.5")[1],
                         "The signature verification failed")
        missing = self.file("curta.minisig", "\n".join(text.splitlines()[:2]).encode())
        self.assertEqual(run_tool("verify", pkg, missing)[1], "Invalid encoding in minisign data")
        self.assertEqual(run_tool("verify", pkg, sig, "--pubkey", self.other_pubkey)[1],
                         "The signature was created with a different key than the one provided")
        self.assertEqual(run_tool("verify", pkg, sig, "--pubkey", "abcde")[1], "Invalid input length: 5")
        self.assertEqual(run_tool("verify", pkg, sig, "--pubkey", "abc")[1], "Invalid padding")

    # ---- archives -------------------------------------------------------------------------
    def plan(self, path, *extra):
        return run_tool("plan", path, "--version", "1.2.0", *extra, env={**os.environ, "TMPDIR": self.tmp()})

    def tmp(self):
        d = os.path.join(self.dir, "tmp")
        os.makedirs(d, exist_ok=True)
        return d

    def test_zip_archives_from_real_archivers(self):
        src = os.path.join(self.dir, "src")
        os.makedirs(os.path.join(src, "docs"))
        for name in ("b-setup.exe", "a-leia.txt", "docs/z.msi"):
            self.file(os.path.join("src", name), b"content " + name.encode())
        subprocess.run(["zip", "-qr", os.path.join(self.dir, "zip.zip"), "."], cwd=src, check=True)
        rc, line, r = self.plan(os.path.join(self.dir, "zip.zip"))
        self.assertEqual(rc, 0, r.stdout)
        self.assertIn("package: zip", r.stdout)
        self.assertIn("program: b-setup.exe", r.stdout)  # the one installer at the top
        self.assertEqual(line, "parameters: /P /UPDATE /R /ARGS")
        # a second one beside it: which is meant cannot be told, so none is started
        self.file(os.path.join("src", "c.msi"), b"content c.msi")
        subprocess.run(["zip", "-qr", os.path.join(self.dir, "two.zip"), "."], cwd=src, check=True)
        rc, line, r = self.plan(os.path.join(self.dir, "two.zip"))
        self.assertEqual((rc, line), (1, "the archive holds more than one installer: `b-setup.exe`, `c.msi`"))

        # names are UTF-8 whatever the locale
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            z.writestr("Instalação do Duvarel.exe", b"content")
        for lang in ("C", "C.UTF-8"):
            r = subprocess.run([RELEASE_TOOL, "plan", self.file("nomes.zip", buf.getvalue()), "--version", "1.2.0"],
                               capture_output=True, env={**os.environ, "TMPDIR": self.tmp(), "LC_ALL": lang})
            self.assertIn("program: Instalação do Duvarel.exe".encode(), r.stdout, lang)

        # Python's zipfile, streamed to a pipe-like sink: data descriptors after each entry
        class Stream:
            def __init__(self):
                self.data = b""

            def write(self, b):
                self.data += bytes(b)
                return len(b)

            def tell(self):
                return len(self.data)

            def flush(self):
                pass

        stream = Stream()
        with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
            with z.open("Duvarel.msi", "w") as f:
                f.write(b"msi" * 1000)
        data = stream.data
        self.assertTrue(data[6] & 0x08, "expected a data descriptor")
        rc, line, r = self.plan(self.file("descritor.zip", data), "--", "--x=a b")
        self.assertEqual(rc, 0, r.stdout)
        self.assertIn("program: C:\\Windows\\System32\\msiexec.exe", r.stdout)
        self.assertRegex(line, r'^parameters: /i ".*Duvarel.msi" /passive /promptrestart '
                               r'AUTOLAUNCHAPP=True LAUNCHAPPARGS="--x=""a b"""$')
        # the spanned-archive marker in front
        rc, line, r = self.plan(self.file("spanned.zip", b"PK00" + data))
        self.assertIn("package: zip", r.stdout)
        self.assertEqual(os.listdir(self.tmp()), [])  # plan removes what it extracted

    def test_hostile_archives(self):
        def archive(entries, **kw):
            buf = io.BytesIO()
            with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in entries:
                    z.writestr(name, data)
            return buf.getvalue()

        link = io.BytesIO()
        with zipfile.ZipFile(link, "w") as z:
            info = zipfile.ZipInfo("setup.exe")
            info.create_system = 3
            info.external_attr = (0o120777 << 16)
            z.writestr(info, "/etc/passwd")
        # the rules of extraction are a unit table (zip_test.cpp); here, with Python's archives, the
        # tool's answer and that nothing is left behind, inside its folder or outside
        cases = [
            ("climbs out", archive([("ok.txt", b"x"), ("../../outside.exe", b"x")]),
             "invalid Zip archive: the entry `../../outside.exe` points outside the folder"),
            ("link", link.getvalue(), "invalid Zip archive: the entry `setup.exe` is a link"),
            ("bomb: the limit for the package's size", archive([("bomba.exe", b"\0" * (300 << 20))]),
             "invalid Zip archive: the archive unpacks to more than 268435456 bytes"),
            ("truncated", archive([("setup.exe", b"x" * 5000)])[:60], None),
            ("empty", b"", "invalid updater binary format"),
            ("empty installer", archive([("setup.exe", b"")]),
             "binary for the current target not found in the archive"),
        ]
        outside = os.listdir(self.dir)
        for name, data, expected in cases:
            with self.subTest(name):
                rc, line, r = self.plan(self.file("hostil.zip", data))
                self.assertEqual(rc, 1, r.stdout)
                if expected:
                    self.assertEqual(line, expected)
                else:
                    self.assertTrue(line.startswith("invalid Zip archive: "), line)
                self.assertEqual(os.listdir(self.tmp()), [])
                self.assertEqual(sorted(os.listdir(self.dir)), sorted(outside + ["tmp", "hostil.zip"])
                                 if "tmp" not in outside else sorted(outside + ["hostil.zip"]))

    # ---- download and hand-over -------------------------------------------------------------
    def stand_in(self):
        """A ZIP holding an 'installer' that records its arguments, signed for 1.2.0."""
        record = os.path.join(self.dir, "args.json")
        pkg = self.file("package.zip", stand_in_installer(record))
        return pkg, self.sign(pkg, comment="version:1.2.0"), record

    def install(self, url, sig, *rest):
        return run_tool("install", url, sig, "--version", "1.2.0", "--cacert", f"{FIXTURE}/ca.pem", *rest,
                        env={**os.environ, "TMPDIR": self.tmp()})

    def test_download_and_hand_over(self):
        pkg, sig, record = self.stand_in()
        with open(pkg, "rb") as f:
            body = f.read()

        def chunked(handler):  # no Content-Length
            handler.send_response(200)
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            for i in range(0, len(body), 100):
                part = body[i:i + 100]
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            handler.wfile.write(b"0\r\n\r\n")

        def malformed(handler):  # a length with trailing junk: curl reads the digits, the check sees none
            handler.close_connection = True
            handler.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %dabc\r\nConnection: close\r\n\r\n"
                                % len(body) + body)

        def cut(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(body) * 2))
            handler.end_headers()
            handler.wfile.write(body)
            handler.wfile.flush()
            handler.connection.shutdown(2)

        server = self.server(PORT, {
            "/package.zip": (200, {"Content-Type": "application/zip"}, body),
            "/sem-tamanho.zip": chunked,
            "/bad-size.zip": malformed,
            "/cortado.zip": cut,
        })
        url = f"https://localhost:{PORT}"

        rc, line, r = self.install(url + "/missing.zip", sig)
        self.assertEqual((rc, line), (1, "`Download request failed with status: 404 Not Found`"))
        rc, line, r = self.install(url + "/cortado.zip", sig)
        self.assertEqual((rc, line), (1, f"request or response body error for url ({url}/cortado.zip)"))
        self.assertEqual(server.headers[-1]["Accept"], "application/octet-stream")

        rc, line, r = self.install(url + "/sem-tamanho.zip", sig, "--", "--x=a b")
        self.assertEqual(rc, 0, r.stdout + r.stderr)
        self.assertIn("chunk 100 none", r.stderr)
        self.assertEqual(r.stderr.count("finished"), 1)
        wait_for(lambda: os.path.exists(record), 10, "the stand-in installer")
        with open(record) as f:
            self.assertEqual(json.load(f), ["/P", "/UPDATE", "/R", "/ARGS", "--x=a b"])
        os.remove(record)

        rc, line, r = self.install(url + "/bad-size.zip", sig)
        self.assertEqual(rc, 0, r.stdout + r.stderr)
        self.assertIn(f"chunk {len(body)} none", r.stderr)
        wait_for(lambda: os.path.exists(record), 10, "the stand-in installer")
        os.remove(record)

        rc, line, r = self.install(url + "/package.zip", sig)
        self.assertEqual(rc, 0, r.stdout)
        self.assertIn(f"chunk {len(body)} {len(body)}" if len(body) < 16384 else f" {len(body)}\n", r.stderr)
        wait_for(lambda: os.path.exists(record), 10, "the stand-in installer")
        with open(record) as f:
            self.assertEqual(json.load(f), ["/P", "/UPDATE", "/R", "/ARGS"])

    def test_refused_launch_and_bad_signature(self):
        exe = self.file("Duvarel.exe", b"MZ not a program here")
        sig = self.sign(exe, comment="version:1.2.0")
        pkg, zsig, _ = self.stand_in()
        with open(exe, "rb") as f:
            exe_body = f.read()
        with open(pkg, "rb") as f:
            zip_body = f.read()
        self.server(PORT, {"/Duvarel.exe": (200, {}, exe_body), "/package.zip": (200, {}, zip_body)})
        rc, line, _ = self.install(f"https://localhost:{PORT}/Duvarel.exe", sig)
        self.assertEqual((rc, line), (1, "the installer in the update cannot be started on linux"))
        self.assertEqual(os.listdir(self.tmp()), [])
        rc, line, _ = self.install(f"https://localhost:{PORT}/package.zip", sig)
        self.assertEqual((rc, line), (1, "The signature verification failed"))
        self.assertEqual(os.listdir(self.tmp()), [])


if __name__ == "__main__":
    unittest.main()
