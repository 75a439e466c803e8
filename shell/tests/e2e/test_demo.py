"""The README's first command in its check mode: the demo client shows the local demo game, offers
the update, installs it and the newer client shows the game again; nothing is left running."""
import os
import signal
import subprocess
import unittest

from harness import wait_for

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
STEPS = ["servers and client started", "client 1.0.0-demo shows the demo game",
         "frames: the game's host let in, the player's own machine refused", "update prompt shown",
         "update downloaded, verified and installed", "client 1.1.0-demo shows the demo game",
         "link out opened in the default browser", "demo stopped"]


def demo_processes(folder):
    """Processes still running a program from the demo's folder, or started with the demo's folder
    in their command line or environment (the buses a client starts for itself)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read()
            if (os.path.realpath(f"/proc/{entry}/exe").startswith(folder + os.sep)
                    or folder.encode() + b"/" in cmdline or f"DUVAREL_DEMO_DIR={folder}".encode() in environ):
                found.append((int(entry), cmdline.replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return found


def snapshot(*folders):
    """The folders under these and the program files of the demo's clients, with their inodes: what
    is deleted, replaced or swapped shows (the running client's own data files come and go)."""
    out = {}
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            programs = names if "/home" not in root else []
            for name in dirs + programs:
                path = os.path.join(root, name)
                try:
                    out[path] = os.lstat(path).st_ino
                except OSError:
                    pass
    return out


class Demo(unittest.TestCase):
    def test_check_mode_follows_the_demo_through_the_update(self):
        # no session bus, as on a bare X display: the client starts one for itself (and the
        # accessibility bus on it), which the demo ends with the rest
        env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        r = subprocess.run([os.path.join(ROOT, "scripts", "demo"), "--check"], cwd=ROOT, capture_output=True,
                           text=True, timeout=580, env={**env, "DUVAREL_BUILD_JOBS": "4"})
        lines = [l for l in r.stdout.splitlines() if " s  " in l]
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr[-3000:])
        for step, line in zip(STEPS, lines, strict=True):
            self.assertIn(step, line)
        folder = os.path.join(ROOT, "build-demo", "demo")
        wait_for(lambda: not demo_processes(folder), 10, lambda: f"the demo's processes to end: {demo_processes(folder)}")
        with open("/proc/net/tcp") as f:
            listening = {int(l.split()[1].split(":")[1], 16) for l in f.readlines()[1:] if l.split()[3] == "0A"}
        self.assertFalse(listening & {48643, 48644, 48645}, "the demo's servers are still listening")

    def test_a_second_demo_leaves_the_running_one_alone(self):
        first = subprocess.Popen([os.path.join(ROOT, "scripts", "demo")], cwd=ROOT, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                 env={**os.environ, "DUVAREL_BUILD_JOBS": "4"})
        self.addCleanup(first.wait, 30)
        self.addCleanup(os.killpg, first.pid, signal.SIGINT)
        for line in first.stdout:  # the demo's own lines, then the game's start
            if "the game runs at" in line:
                break
        self.assertIsNone(first.poll(), "the first demo ended")
        folder = os.path.join(ROOT, "build-demo", "demo")
        watched = (os.path.join(folder, "home"), os.path.join(folder, "client"), os.path.join(folder, "newer"))
        before = snapshot(*watched)
        self.assertTrue(any("/home/" in path for path in before))
        second = subprocess.run([os.path.join(ROOT, "scripts", "demo"), "--check"], cwd=ROOT, capture_output=True,
                                text=True, timeout=60)
        after = snapshot(*watched)
        self.assertEqual({p: i for p, i in after.items() if p in before}, before)  # nothing deleted or swapped
        self.assertEqual(second.returncode, 1, second.stdout + second.stderr)
        self.assertIn("another demo runs", second.stderr)
        self.assertEqual(second.stderr.count("\n"), 1, second.stderr)
        self.assertIsNone(first.poll(), "the first demo ended")
