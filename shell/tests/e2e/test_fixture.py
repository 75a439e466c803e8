"""The test configurations made by make_fixture.py keep the versions and keys the tests expect when
the shipped configuration moves on: the release guide's first step raises its version and names the
studio's successor key."""
# ctest: no-display
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))


class Fixture(unittest.TestCase):
    def test_a_raised_shipped_version_and_a_successor_do_not_reach_the_tests(self):
        work = tempfile.mkdtemp(prefix="duvarel-fixture-")
        self.addCleanup(shutil.rmtree, work)
        with open(os.path.join(ROOT, "config", "duvarel.json")) as f:
            shipped = json.load(f)
        shipped["version"] = "1.2.0"
        studio_successor = shipped["updater"]["pubkey"]  # any key that is not the tests'
        shipped["updater"]["successorPubkey"] = studio_successor
        config = os.path.join(work, "shipped.json")
        with open(config, "w") as f:
            json.dump(shipped, f)
        fixture = os.path.join(work, "fixture")
        env = {**os.environ, "DUVAREL_SHIPPED_CONFIG": config, "GNUPGHOME": os.path.join(work, "unused")}
        subprocess.run([sys.executable, os.path.join(HERE, "make_fixture.py"), fixture], check=True, env=env,
                       timeout=120)
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"],
                        env={**os.environ, "GNUPGHOME": os.path.join(fixture, "gnupg")}, check=False)

        def read(name):
            with open(os.path.join(fixture, name)) as f:
                return json.load(f)
        for name, version in (("duvarel.json", "1.0.0"), ("duvarel-no-update.json", "1.0.0"),
                              ("duvarel-package.json", "1.0.0"), ("duvarel-package-1.1.0.json", "1.1.0"),
                              ("duvarel-proxy.json", "1.0.0")):
            with self.subTest(name):
                config = read(name)
                self.assertEqual(config["version"], version)
                self.assertNotIn("successorPubkey", config["updater"])
        for version in ("1.0.0", "1.1.0", "1.2.0", "1.3.0"):
            with self.subTest(version):
                config = read(f"duvarel-release-{version}.json")
                self.assertEqual(config["version"], version)
                self.assertNotIn(studio_successor, (config["updater"]["pubkey"],
                                                    config["updater"].get("successorPubkey")))
                self.assertTrue(config["updater"]["requireManifestSignature"])  # as shipped


if __name__ == "__main__":
    unittest.main()
