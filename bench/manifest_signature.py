#!/usr/bin/env python3
"""The cost of the manifest's own signature on the update check: the check of a manifest whose
server has no signature (the client asks for it, gets 404, goes on as before) next to the check
of a signed one (one signature, and one by both keys: fetched, verified, the state file written),
interleaved, median of repeated runs, each a fresh process of the release tool against a local
HTTPS server, and the same from files (the signature's own work, without the network). Also the
size of the state file the client keeps.

Usage: bench/manifest_signature.py [runs]
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

from common import harness, median

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
MANIFEST = json.dumps({"version": "1.2.0", "platforms": {"linux-x86_64": {
    "url": "https://localhost:48445/p.zip", "signature": "c2ln"}}})
JSON = {"Content-Type": "application/json"}


def timed(args):
    t = time.perf_counter()
    r = subprocess.run(args, capture_output=True, text=True)
    elapsed = (time.perf_counter() - t) * 1000
    if r.returncode != 0:
        sys.exit(f"{' '.join(args)}: {r.stdout}{r.stderr}")
    return elapsed


def main():
    work = tempfile.mkdtemp(prefix="duvarel-bench-signature-")
    manifest = os.path.join(work, "latest.json")
    with open(manifest, "w") as f:
        f.write(MANIFEST)
    for name in ("old", "new"):
        subprocess.run(["minisign", "-G", "-W", "-p", f"{work}/{name}.pub", "-s", f"{work}/{name}.key"],
                       check=True, capture_output=True)
    pubkey = {n: base64.b64encode(open(f"{work}/{n}.pub", "rb").read()).decode() for n in ("old", "new")}
    signatures = {}
    for keys in (["old"], ["old", "new"]):
        args = [os.environ["DUVAREL_RELEASE"], "sign-manifest", manifest, "--expires", "2099-01-01T00:00:00Z"]
        for k in keys:
            args += ["--key", f"{work}/{k}.key"]
        subprocess.run(args, check=True, capture_output=True)
        signatures[len(keys)] = open(manifest + ".minisig", "rb").read()

    ca = os.path.join(os.environ["DUVAREL_FIXTURE"], "ca.pem")
    url = "https://localhost:{}/latest.json"
    servers = {
        "unsigned": harness.Server(48445, {"/latest.json": (200, JSON, MANIFEST)}).start(),
        "signed": harness.Server(48446, {"/latest.json": (200, JSON, MANIFEST),
                                         "/latest.json.minisig": (200, {}, signatures[1])}).start(),
        "both keys": harness.Server(48447, {"/latest.json": (200, JSON, MANIFEST),
                                            "/latest.json.minisig": (200, {}, signatures[2])}).start(),
    }
    state = os.path.join(work, "state.json")
    base = [os.environ["DUVAREL_RELEASE"], "check", "--cacert", ca, "--pubkey", pubkey["old"],
            "--successor-pubkey", pubkey["new"], "--state", state]
    commands = {
        "unsigned": base + [url.format(48445), "--require-signature", "no"],
        "signed": base + [url.format(48446), "--require-signature", "yes"],
        "both keys": base + [url.format(48447), "--require-signature", "yes"],
    }
    # the same from files beside each other: the signature's own work, without the network
    files = os.path.join(work, "files")
    os.makedirs(files)
    for name, signature in (("unsigned", None), ("signed", signatures[1]), ("both keys", signatures[2])):
        folder = os.path.join(files, name.replace(" ", "-"))
        os.makedirs(folder)
        with open(os.path.join(folder, "latest.json"), "w") as f:
            f.write(MANIFEST)
        if signature:
            with open(os.path.join(folder, "latest.json.minisig"), "wb") as f:
                f.write(signature)
        commands[f"{name}, file"] = base + [os.path.join(folder, "latest.json"), "--require-signature",
                                            "no" if signature is None else "yes"]
    times = {name: [] for name in commands}
    for name, command in commands.items():
        if os.path.exists(state):
            os.remove(state)
        timed(command)  # warm the caches
    for _ in range(RUNS):
        for name, command in commands.items():
            if os.path.exists(state):
                os.remove(state)  # each check starts from a client that remembers nothing
            times[name].append(timed(command))
    for name in commands:
        m = median(times[name])
        base_ms = median(times["unsigned, file" if name.endswith("file") else "unsigned"])
        print(f"{name:16} {m:6.1f} ms   +{m - base_ms:5.1f} ms   runs {RUNS}")
    timed(commands["both keys"])
    size = os.path.getsize(state)
    print(f"state file after a check with both keys (successor configured, old key retired): {size} bytes")
    with open(state, "w") as f:
        f.write(json.dumps({}))
    timed(commands["signed"])
    print(f"state file after a check with the key in force: {os.path.getsize(state)} bytes")
    for s in servers.values():
        s.stop()


if __name__ == "__main__":
    main()
