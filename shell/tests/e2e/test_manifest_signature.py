"""The manifest's own signature against a real HTTPS server: made by the release tool with the real
minisign, checked by the client's own code (the release tool's check, with the client's state file
and a clock the test sets)."""
# ctest: no-display
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import FIXTURE, RELEASE_TOOL, ClientTest

PORT = 48445
MANIFEST = json.dumps({"version": "1.2.0", "platforms": {"linux-x86_64": {
    "url": f"https://localhost:{PORT}/package.zip", "signature": "c2ln"}}})
JSON = {"Content-Type": "application/json"}
NOW = "2027-01-10T00:00:00Z"


def tool(*args):
    r = subprocess.run([RELEASE_TOOL, *args], capture_output=True, text=True, timeout=60)
    return r.returncode, (r.stdout.strip().splitlines() or [""])[-1]


class ManifestSignature(ClientTest):
    def setUp(self):
        super().setUp()
        if not RELEASE_TOOL or not shutil.which("minisign"):
            self.skipTest("the release tool or minisign is missing")
        self.work = tempfile.mkdtemp(prefix="duvarel-manifest-signature-")
        self.addCleanup(shutil.rmtree, self.work)
        self.pub = {}
        for name in ("old", "new"):
            subprocess.run(["minisign", "-G", "-W", "-p", self.path(f"{name}.pub"), "-s", self.path(f"{name}.key")],
                           check=True, capture_output=True)
            with open(self.path(f"{name}.pub"), "rb") as f:
                self.pub[name] = base64.b64encode(f.read()).decode()
        with open(self.path("latest.json"), "w") as f:
            f.write(MANIFEST)

    def path(self, name):
        return os.path.join(self.work, name)

    def signed(self, expires, *keys):
        args = ["sign-manifest", self.path("latest.json"), "--expires", expires]
        for k in keys:
            args += ["--key", self.path(f"{k}.key")]
        rc, line = tool(*args)
        self.assertEqual(rc, 0, line)
        with open(self.path("latest.json.minisig"), "rb") as f:
            return f.read()

    def check(self, routes, state=None, require="yes"):
        """The check's last line and the state file afterwards (None: there is none)."""
        server = self.server(PORT, routes)
        state_file = self.path("state.json")
        if os.path.exists(state_file):
            os.remove(state_file)
        if state is not None:
            with open(state_file, "w") as f:
                f.write(state)
        rc, line = tool("check", f"https://localhost:{PORT}/latest.json", "--cacert", f"{FIXTURE}/ca.pem",
                        "--pubkey", self.pub["old"], "--require-signature", require, "--state", state_file,
                        "--now", NOW)
        server.stop()
        after = open(state_file).read() if os.path.exists(state_file) else None
        return line, after

    def test_signed_expired_and_missing(self):
        before = json.dumps({"highestVersion": "1.1.0", "expires": "2027-01-05T00:00:00Z"}, indent=2) + "\n"
        week = self.signed("2027-01-17T00:00:00Z", "old")
        expired = self.signed("2027-01-09T00:00:00Z", "old")
        by_other = self.signed("2027-01-17T00:00:00Z", "new")
        cases = [
            ("signed", week, "yes", "1.2.0"),
            ("expired", expired, "yes", None),
            ("by a key not trusted", by_other, "yes", None),
            ("missing, required", None, "yes", None),
            ("missing, not required: as before", None, "no", "1.2.0"),
        ]
        for name, signature, require, offered in cases:
            with self.subTest(name):
                routes = {"/latest.json": (200, JSON, MANIFEST)}
                if signature is not None:
                    routes["/latest.json.minisig"] = (200, {}, signature)
                line, after = self.check(routes, before, require)
                if offered is None:
                    self.assertFalse(line.startswith("{"), line)
                    self.assertEqual(after, before, "a refusal leaves the state file as it was")
                    continue
                self.assertEqual(json.loads(line)["version"], offered)
                if signature is None:
                    self.assertEqual(after, before)
                else:
                    state = json.loads(after)
                    self.assertEqual((state["highestVersion"], state["expires"], state["lastAccepted"]),
                                     ("1.2.0", "2027-01-17T00:00:00Z", NOW))

    def test_rotation_statement_read_once(self):
        both = self.signed("2027-01-17T00:00:00Z", "old", "new")
        rc, line = tool("rotate", "--key", self.path("old.key"), "--successor", self.path("new.pub"),
                        "--out", self.path("rotation"))
        self.assertEqual(rc, 0, line)
        with open(self.path("rotation"), "rb") as f:
            statement = f.read()
        line, after = self.check({"/latest.json": (200, JSON, MANIFEST), "/latest.json.minisig": (200, {}, both),
                                  "/latest.json.rotation": (200, {}, statement)})
        self.assertEqual(json.loads(line)["version"], "1.2.0")
        state = json.loads(after)
        self.assertEqual(state["successorKey"], self.pub["new"])
        self.assertEqual(len(state["retiredKeys"]), 1)
        # the old key alone is refused from then on
        old_only = self.signed("2027-01-18T00:00:00Z", "old")
        line, again = self.check({"/latest.json": (200, JSON, MANIFEST),
                                  "/latest.json.minisig": (200, {}, old_only)}, after)
        self.assertEqual(again, after)
        self.assertIn("different key", line)


if __name__ == "__main__":
    unittest.main()
