"""The updater's HTTPS client on Windows, over Schannel under wine, on the path test builds take:
the test authority handed to curl as a blob, with which curl checks the chain and the host itself
(on the system store's path wine's Schannel accepts anything, so no refusal is tested there). And
the system's proxy settings, read the way WinHTTP reads them."""
import os
import struct
import subprocess
import tempfile

import wine  # first: it puts the e2e harness on the path
from wine import WineTest, harness

PORT = harness.UPDATE_PORT


def expired_certificate(folder):
    """A certificate of the test authority for localhost whose validity ended long ago."""
    with open(f"{folder}/ca.cnf", "w") as f:
        f.write(f"[ca]\ndefault_ca = test\n[test]\ndatabase = {folder}/index.txt\nserial = {folder}/serial\n"
                f"new_certs_dir = {folder}\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                "[any]\ncommonName = supplied\n")
    open(f"{folder}/index.txt", "w").close()
    with open(f"{folder}/serial", "w") as f:
        f.write("01\n")
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-addext", "subjectAltName=DNS:localhost", "-keyout", f"{folder}/expired.key", "-out", f"{folder}/expired.csr")
    run("openssl", "ca", "-batch", "-config", f"{folder}/ca.cnf", "-cert", f"{wine.FIXTURE}/ca.pem",
        "-keyfile", f"{wine.FIXTURE}/ca.key", "-in", f"{folder}/expired.csr", "-out", f"{folder}/expired.crt",
        "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-notext")


class TlsTest(WineTest):
    def fetch(self, cert, url=f"https://localhost:{PORT}/desktop/latest.json"):
        server = harness.Server(PORT, routes={"/desktop/latest.json": (200, {}, "{}")}, cert=cert)
        server.start()
        try:
            done = self.prefix.run(wine.HTTPS_GET, url, "Z:" + f"{wine.FIXTURE}/trusted.pem".replace("/", "\\"))
        finally:
            server.stop()
        return done.stdout.strip()

    def test_chain_host_and_dates_are_checked(self):
        folder = tempfile.mkdtemp(prefix="duvarel-tls-")
        expired_certificate(folder)
        self.assertEqual(self.fetch("server"), "ok 200")
        cases = {
            "self-signed by no trusted authority": "untrusted",
            "another host's certificate": "proxied",
            "expired": os.path.relpath(f"{folder}/expired", wine.FIXTURE),  # the server takes fixture names
        }
        for what, cert in cases.items():
            with self.subTest(what):
                out = self.fetch(cert)
                self.assertTrue(out.startswith("error error sending request"), out)

    def test_proxy_from_the_users_settings(self):
        url = "https://duvarel.com/desktop/latest.json"
        self.assertEqual(self.prefix.run(wine.HTTPS_GET, "--proxy", url).stdout.split(), ["direct://"])
        # the connection settings as the system's proxy page writes them: a manual proxy per scheme
        # and its exceptions
        self.prefix.reg_add(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections",
                            "DefaultConnectionSettings",
                            connection_settings("http=proxy.test:3128;https=seguro.test:8443", "*.local;<local>"),
                            "REG_BINARY")
        for address, proxies in ((url, ["http://seguro.test:8443"]), ("https://jogo.local/", ["direct://"]),
                                 ("https://servidor/", ["direct://"])):
            with self.subTest(address):
                self.assertEqual(self.prefix.run(wine.HTTPS_GET, "--proxy", address).stdout.split(), proxies)


def connection_settings(proxy, bypass):
    """The binary record of the user's connection settings (version, counter, kinds: direct and a
    manual proxy, then the proxy, its exceptions and no script, each after its length)."""
    def text(value):
        data = value.encode()
        return struct.pack("<I", len(data)) + data
    record = struct.pack("<III", 0x46, 1, 0x1 | 0x2) + text(proxy) + text(bypass) + text("") + bytes(32)
    return record.hex()
