#!/usr/bin/env python3
"""The system proxy lookup's cost on the update check (bench/proxy_lookup.cpp), median of repeated
runs: with no proxy, with a proxy from the environment, and with GNOME's manual proxy read through
dconf (a session bus of its own). The proxy is the tests' logging proxy on 127.0.0.1.

Build the helper first: cmake --build --preset e2e --target proxy_lookup
Usage: shell/tests/e2e/isolated python3 bench/proxy.py [runs]   (a network namespace of its own)
"""
import json
import os
import subprocess
import sys
import tempfile

from common import ROOT, harness

RUNS = sys.argv[1] if len(sys.argv) > 1 else "30"
PORT, PROXY_PORT = 48445, 3128
MANIFEST = json.dumps({"version": "1.2.0", "platforms": {"linux-x86_64": {
    "url": f"https://localhost:{PORT}/p.zip", "signature": "c2ln"}}})
VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
             "NO_PROXY", "XDG_CURRENT_DESKTOP")


def main():
    fixture = os.environ["DUVAREL_FIXTURE"]
    tool = os.path.join(ROOT, "build-e2e", "proxy_lookup")
    server = harness.Server(PORT, {"/latest.json": (200, {"Content-Type": "application/json"}, MANIFEST)},
                            cert="proxied").start()
    proxy = harness.LoggingProxy("127.0.0.1", PROXY_PORT, {"jogo.duvarel.test": "127.0.0.1"}).start()
    url = f"https://jogo.duvarel.test:{PORT}/latest.json"
    base = {k: v for k, v in os.environ.items() if k not in VARIABLES}
    home = tempfile.mkdtemp(prefix="duvarel-bench-proxy-")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={home}/bus"],
                           env=dict(base, XDG_CONFIG_HOME=f"{home}/config"), stdout=subprocess.DEVNULL)
    gnome = dict(base, XDG_CONFIG_HOME=f"{home}/config", DBUS_SESSION_BUS_ADDRESS=f"unix:path={home}/bus",
                 XDG_CURRENT_DESKTOP="GNOME")
    harness.wait_for(lambda: os.path.exists(f"{home}/bus"), 10, "the session bus")
    for key, value in (("mode", "manual"), ("https host", "127.0.0.1"), ("https port", str(PROXY_PORT))):
        schema = "org.gnome.system.proxy" + ("." + key.split()[0] if " " in key else "")
        subprocess.run(["gsettings", "set", schema, key.split()[-1], value], env=gnome, check=True)
    # without a proxy the test name does not resolve: the same manifest from localhost
    local = harness.Server(PORT + 1, {"/latest.json": (200, {"Content-Type": "application/json"},
                                                       MANIFEST)}).start()
    cases = [
        ("no proxy", dict(base), f"https://localhost:{PORT + 1}/latest.json"),
        ("https_proxy in the environment", dict(base, https_proxy=f"http://127.0.0.1:{PROXY_PORT}"), url),
        ("GNOME manual proxy", gnome, url),
    ]
    for name, env, address in cases:
        before = len(proxy.log)
        r = subprocess.run([tool, address, f"{fixture}/trusted.pem", RUNS], env=env, capture_output=True,
                           text=True)
        print(f"{name}:\n  {r.stdout.strip().replace(chr(10), chr(10) + '  ')}"
              f"\n  tunnels through the proxy: {len(proxy.log) - before}")
    bus.terminate()
    proxy.stop()
    server.stop()
    local.stop()


if __name__ == "__main__":
    main()
