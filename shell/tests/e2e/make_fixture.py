#!/usr/bin/env python3
"""Makes what the end-to-end builds are built with: a throwaway certificate authority and a
server certificate for localhost, a minisign key pair, two OpenPGP keys in their own GnuPG home
(`gnupg/`: the apt repository's, whose public key the packages carry, and another one), and client
configurations that point at local test servers (one of them under a test name that is not
loopback, for the proxy tests).

Usage: make_fixture.py <dir>
"""
import json
import os
import shutil
import subprocess
import sys

GAME_PORT = 48443
UPDATE_PORT = 48444
# Reached only through a proxy: desktops skip proxies for loopback names by default.
PROXIED_HOST = "jogo.duvarel.test"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_pki(d):
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-subj", "/CN=Duvarel Test CA", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
        "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr")
    with open(f"{d}/server.ext", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem",
        "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-days", "30", "-extfile", f"{d}/server.ext",
        "-out", f"{d}/server.crt")
    # The certificate the test client trusts: the server's own, then the authority's.
    with open(f"{d}/trusted.pem", "w") as out:
        for name in ("server.crt", "ca.pem"):
            with open(f"{d}/{name}") as f:
                out.write(f.read())
    # A second, untrusted authority for servers the client must refuse.
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
        "-keyout", f"{d}/untrusted.key", "-out", f"{d}/untrusted.crt")


def make_proxied_host(d):
    """A certificate of the test authority for the proxied name (the updater checks names; the web
    view accepts the test certificate itself)."""
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={PROXIED_HOST}",
        "-keyout", f"{d}/proxied.key", "-out", f"{d}/proxied.csr")
    with open(f"{d}/proxied.ext", "w") as f:
        f.write(f"subjectAltName=DNS:{PROXIED_HOST}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", f"{d}/proxied.csr", "-CA", f"{d}/ca.pem",
        "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-days", "30", "-extfile", f"{d}/proxied.ext",
        "-out", f"{d}/proxied.crt")


def make_proxied_config(d):
    with open(f"{d}/duvarel.json") as f:
        proxied = json.load(f)
    proxied["homepage"] = f"https://{PROXIED_HOST}:{GAME_PORT}"
    proxied["gameUrl"] = f"https://{PROXIED_HOST}:{GAME_PORT}/jogar/"
    proxied["allowedHosts"] = [PROXIED_HOST]
    proxied["updater"]["endpoint"] = f"https://{PROXIED_HOST}:{UPDATE_PORT}/desktop/latest.json"
    with open(f"{d}/duvarel-proxy.json", "w") as f:
        json.dump(proxied, f, indent=2, ensure_ascii=False)


def make_keys(d):
    for name in ("minisign.pub", "minisign.key"):
        if os.path.exists(f"{d}/{name}"):
            os.remove(f"{d}/{name}")
    run("minisign", "-G", "-W", "-p", f"{d}/minisign.pub", "-s", f"{d}/minisign.key")
    import base64
    with open(f"{d}/minisign.pub", "rb") as f:
        return base64.b64encode(f.read()).decode()


# The OpenPGP keys, by the names `duvarel-release apt-repo --key` takes.
APT_KEY = "<repositorio@duvarel.test>"
OTHER_KEY = "<outra@duvarel.test>"


def make_openpgp(d):
    home = f"{d}/gnupg"
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home, mode=0o700)
    env = {**os.environ, "GNUPGHOME": home}
    try:
        for name in (APT_KEY, OTHER_KEY):
            run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", f"Duvarel Test {name}", "ed25519",
                "sign", "never", env=env)
        run("gpg", "--batch", "--armor", "--output", f"{d}/apt-key.asc", "--export", APT_KEY, env=env)
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, check=False)


# The release test's client: the shipped configuration with the test's servers and keys, in the
# versions it is released in. The first knows one key; the next names its successor; the rotation
# release is signed by both; the last has the successor as its key in force.
RELEASE_VERSIONS = [("1.0.0", "minisign", None), ("1.1.0", "minisign", "minisign-next"),
                    ("1.2.0", "minisign", "minisign-next"), ("1.3.0", "minisign-next", None)]


def shipped_config():
    """config/duvarel.json, or the file DUVAREL_SHIPPED_CONFIG names (the test of this script)."""
    with open(os.environ.get("DUVAREL_SHIPPED_CONFIG") or os.path.join(ROOT, "config", "duvarel.json")) as f:
        return json.load(f)


def public_key(d, name):
    import base64
    with open(f"{d}/{name}.pub", "rb") as f:
        return base64.b64encode(f.read()).decode()


def make_release_configs(d):
    if not os.path.exists(f"{d}/minisign-next.key"):
        run("minisign", "-G", "-W", "-p", f"{d}/minisign-next.pub", "-s", f"{d}/minisign-next.key")
    shipped = shipped_config()
    for version, key, successor in RELEASE_VERSIONS:
        config = json.loads(json.dumps(shipped))
        config["version"] = version
        updater = config["updater"]
        updater["endpoint"] = f"https://localhost:{UPDATE_PORT}/desktop/latest.json"
        updater["aptRepository"] = f"https://localhost:{UPDATE_PORT}/desktop/apt"
        updater["aptKey"] = "apt-key.asc"
        updater["pubkey"] = public_key(d, key)
        updater.pop("successorPubkey", None)
        if successor:
            updater["successorPubkey"] = public_key(d, successor)
        with open(f"{d}/duvarel-release-{version}.json", "w") as f:
            json.dump(config, f, indent=2, ensure_ascii=False)


def make_configs(d, pubkey):
    base = shipped_config()
    # the tests' versions and keys, whatever the next release sets in the shipped configuration
    base["version"] = "1.0.0"
    base["updater"].pop("successorPubkey", None)
    base["homepage"] = f"https://localhost:{GAME_PORT}"
    base["gameUrl"] = f"https://localhost:{GAME_PORT}/jogar/"
    # a second allowed host that never resolves, for outages inside the game
    base["allowedHosts"] = ["localhost", "jogo.invalid"]
    base["window"]["startMaximized"] = False
    base["updater"]["endpoint"] = f"https://localhost:{UPDATE_PORT}/desktop/latest.json"
    base["updater"]["pubkey"] = pubkey
    base["updater"]["aptRepository"] = f"https://localhost:{UPDATE_PORT}/desktop/apt"
    base["updater"]["aptKey"] = "apt-key.asc"
    # the test servers sign no manifest: the client must keep working with them when it is not required
    base["updater"]["requireManifestSignature"] = False
    # the test client gives the game threads; the one built as shipped (no update) does not
    base["webPlatform"] = {"threads": True}
    with open(f"{d}/duvarel.json", "w") as f:
        json.dump(base, f, indent=2, ensure_ascii=False)
    off = json.loads(json.dumps(base))
    off["updater"]["enabled"] = False
    off["window"]["startMaximized"] = True  # as shipped
    del off["webPlatform"]
    with open(f"{d}/duvarel-no-update.json", "w") as f:
        json.dump(off, f, indent=2, ensure_ascii=False)
    # the client as a Debian package, in the version installed first and in its update
    for version, name in (("1.0.0", "duvarel-package.json"), ("1.1.0", "duvarel-package-1.1.0.json")):
        pkg = json.loads(json.dumps(base))
        pkg["version"] = version
        with open(f"{d}/{name}", "w") as f:
            json.dump(pkg, f, indent=2, ensure_ascii=False)
    with open(f"{d}/duvarel-broken.json", "w") as f:
        text = json.dumps(base, indent=2, ensure_ascii=False)
        f.write(text.replace('"startMaximized": false', '"startMaximized": "false"'))


def configs_current(d):
    """Whether the configurations were made with every switch the tests turn on."""
    with open(f"{d}/duvarel.json") as f:
        return "webPlatform" in json.load(f)


def main():
    d = os.path.abspath(sys.argv[1])
    os.makedirs(d, exist_ok=True)
    if not os.path.exists(f"{d}/trusted.pem"):
        make_pki(d)
    fresh = not os.path.exists(f"{d}/apt-key.asc")
    if fresh:
        make_openpgp(d)
    remade = fresh or not os.path.exists(f"{d}/duvarel-package.json") or not configs_current(d)
    if remade:
        make_configs(d, make_keys(d))
    if not os.path.exists(f"{d}/proxied.crt"):
        make_proxied_host(d)
    if remade or not os.path.exists(f"{d}/duvarel-proxy.json"):
        make_proxied_config(d)
    if not os.path.exists(f"{d}/duvarel-release-{RELEASE_VERSIONS[-1][0]}.json"):
        make_release_configs(d)


if __name__ == "__main__":
    main()
