"""The README's first command in its check mode: the demo client shows the local demo game, offers
the update, installs it and the newer client shows the game again; nothing is left running."""
import os
import subprocess
import unittest

from harness import wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
STEPS = ["servers and client started", "client 1.0.0-demo shows the demo game", "update prompt shown",
         "update downloaded, verified and installed", "client 1.1.0-demo shows the demo game",
         "link out opened in the default browser", "demo stopped"]


def demo_processes(folder):
    """Processes still running a program from the demo's folder."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{entry}/exe").startswith(folder + os.sep):
                found.append(int(entry))
        except OSError:
            pass
    return found


class Demo(unittest.TestCase):
    def test_check_mode_follows_the_demo_through_the_update(self):
        r = subprocess.run([os.path.join(ROOT, "scripts", "demo"), "--check"], cwd=ROOT, capture_output=True,
                           text=True, timeout=580, env={**os.environ, "DUVAREL_BUILD_JOBS": "4"})
        lines = [l for l in r.stdout.splitlines() if " s  " in l]
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        for step, line in zip(STEPS, lines, strict=True):
            self.assertIn(step, line)
        folder = os.path.join(ROOT, "build-demo", "demo")
        wait_for(lambda: not demo_processes(folder), 10, "the demo's clients to end")
        with open("/proc/net/tcp") as f:
            listening = {int(l.split()[1].split(":")[1], 16) for l in f.readlines()[1:] if l.split()[3] == "0A"}
        self.assertFalse(listening & {48643, 48644, 48645}, "the demo's servers are still listening")
