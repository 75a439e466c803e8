"""The client's few options without a display: the version and the help print and exit 0, an
unknown option is one line on standard error and status 2; none opens a window."""
# ctest: no-display
import os
import subprocess
import unittest

from harness import CLIENT

NO_DISPLAY = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


class Options(unittest.TestCase):
    def setUp(self):
        if not CLIENT:
            self.skipTest("DUVAREL_CLIENT is not set")

    def run_client(self, *args):
        return subprocess.run([CLIENT, *args], env=NO_DISPLAY, capture_output=True, text=True, timeout=30)

    def test_version_and_help(self):
        for option in ("--version", "-V"):
            r = self.run_client(option)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Duvarel 1.0.0\n", ""), option)
        for option in ("--help", "-h"):
            r = self.run_client(option)
            self.assertEqual((r.returncode, r.stderr), (0, ""), option)
            self.assertTrue(r.stdout.startswith("Uso: duvarel [--help | --version]\n"), r.stdout)
            for switch in ("DUVAREL_NO_DMABUF", "DUVAREL_SEM_DMABUF", "DUVAREL_DESKTOP_SEM_ATUALIZACAO",
                           "XDG_CURRENT_DESKTOP=gamescope", "SteamDeck=1", "SteamGamepadUI=1"):
                self.assertIn(switch, r.stdout)
        print("\n" + self.run_client("--version").stdout + self.run_client("--help").stdout)

    def test_an_unknown_option_is_one_line_and_status_2(self):
        for args in (["--qualquer"], ["coisa", "-x"], ["--version=2"]):
            r = self.run_client(*args)
            self.assertEqual((r.returncode, r.stdout), (2, ""), args)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            self.assertIn(args[-1], r.stderr)
        print(self.run_client("--qualquer").stderr)


if __name__ == "__main__":
    unittest.main()
