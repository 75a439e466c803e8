"""The real client with a real gamepad: this machine has no input devices and no uinput, so the
cases (gamepad_cases.py) run in a virtual machine where a uinput gamepad exists and udev calls it
a joystick (gamepad_world.py), each in the usual test world of its own (isolated) in there. One
machine boots for all the cases; its output is shown here."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gamepad_world import run_in_gamepad_world

HERE = os.path.dirname(os.path.abspath(__file__))
# boot, the cases and power-off: 30 s under emulation on 2 processors (measured); the file's own
# bound is 600 s
WORLD_TIMEOUT = 480


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:  # it ended meanwhile
        return b""


class GamepadWorld(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DUVAREL_CLIENT") or not os.environ.get("DUVAREL_FIXTURE"):
            self.skipTest("DUVAREL_CLIENT and DUVAREL_FIXTURE are not set")
        self.share = tempfile.mkdtemp(prefix="duvarel-gamepad-")
        self.addCleanup(shutil.rmtree, self.share, ignore_errors=True)

    def test_the_gamepad_cases_in_a_world_with_a_gamepad(self):
        r = run_in_gamepad_world([os.path.join(HERE, "isolated"), sys.executable, "-m", "unittest", "-v",
                                  "gamepad_cases"], self.share, WORLD_TIMEOUT, cwd=HERE)
        print(f"\ngamepad world ({r.accel}): {r.seconds:.1f} s\n{r.timings}{r.stdout}{r.stderr}", file=sys.stderr)
        self.assertEqual(r.returncode, 0, "the gamepad cases failed (their output is above)")
        # and every case ran: one skipped in there (no uinput, say) proves nothing
        self.assertRegex(r.stderr, r"\nOK\n")

    def test_the_world_gives_back_what_its_command_did_and_ends_at_its_bound(self):
        # a failing command's status and both its outputs
        r = run_in_gamepad_world(["sh", "-c", "echo out; echo err >&2; exit 3"], self.share, 120)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (3, "out\n", "err\n"), r.stderr)
        # one that does not end: the machine is killed at the bound, and nothing of it is left
        started = time.monotonic()
        with self.assertRaises(subprocess.TimeoutExpired):
            run_in_gamepad_world(["sleep", "600"], self.share, 10)
        self.assertLess(time.monotonic() - started, 20)
        pids = [int(p) for p in os.listdir("/proc") if p.isdigit()]
        self.assertEqual([p for p in pids if f"path={self.share},".encode() in command_line(p)], [])


if __name__ == "__main__":
    unittest.main()
