"""The Windows client under wine: a wine prefix of the test file's own, the test build's programs,
the stand-in client driven through its standard input, and wine's X11 windows seen with xdotool."""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (the e2e servers and fixture)

BUILD = os.environ.get("DUVAREL_WINDOWS_BUILD", "")
SOURCE = os.environ.get("DUVAREL_SOURCE", "")
FIXTURE = os.environ.get("DUVAREL_FIXTURE", "")
LOADER = os.environ.get("DUVAREL_WEBVIEW2_LOADER", "")
STAND_IN = os.path.join(BUILD, "duvarel-stand-in.exe")
CLIENT = os.path.join(BUILD, "duvarel.exe")
HTTPS_GET = os.path.join(BUILD, "https_get.exe")
SHOW_ARGUMENTS = os.path.join(BUILD, "show_arguments.exe")
TEST_PAD = os.path.join(BUILD, "test_pad.exe")
TEST_PAD_DRIVER = os.path.join(BUILD, "test_pad_driver.sys")
IDENTIFIER = "com.duvarel.desktop"
wait_for = harness.wait_for


def portuguese_locale(folder):
    """The environment of a Brazilian Portuguese locale: pt_BR.UTF-8 made with localedef into
    `folder` when the machine has none (a missing locale makes wine run in ASCII, and "João"
    reaches a program as "JoC#o"); C.UTF-8 where it cannot be made."""
    if subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower().count("pt_br.utf8"):
        return {"LANG": "pt_BR.UTF-8"}
    made = subprocess.run(["localedef", "-i", "pt_BR", "-f", "UTF-8", os.path.join(folder, "pt_BR.UTF-8")],
                          capture_output=True)
    if made.returncode == 0:
        return {"LANG": "pt_BR.UTF-8", "LOCPATH": folder}
    return {"LANG": "C.UTF-8"}


class Prefix:
    """A wine prefix made afresh, with its own server, locale and home (what wine links the
    Windows user's desktop and start menu to); removed with them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="duvarel-wine-")
        self.own = tempfile.mkdtemp(prefix="duvarel-wine-home-")
        self.home = os.path.join(self.own, "home")
        os.makedirs(os.path.join(self.own, "locale"))
        os.makedirs(self.home)
        self.env = {**os.environ, "WINEPREFIX": self.dir, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=", "HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    **portuguese_locale(os.path.join(self.own, "locale"))}
        for name in ("LC_ALL", "LANGUAGE", "XDG_DESKTOP_DIR"):
            self.env.pop(name, None)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.user = self.windows_to_unix(self.output("cmd", "/c", "echo %USERPROFILE%"))

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.own, ignore_errors=True)

    def windows_to_unix(self, path):
        drive, rest = path[0].lower(), path[2:].replace("\\", "/").lstrip("/")
        return os.path.join(self.dir, "dosdevices", f"{drive}:", rest)

    def output(self, *args):
        done = subprocess.run(["wine", *args], env=self.env, capture_output=True, text=True, check=True,
                              stdin=subprocess.DEVNULL)
        return done.stdout.strip()

    def run(self, *args, timeout=60, env=None):
        return subprocess.run(["wine", *args], env={**self.env, **(env or {})}, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL)

    def reg_add(self, key, name, value, kind="REG_SZ"):
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"],
                       env=self.env, check=True, capture_output=True, stdin=subprocess.DEVNULL)

    def restart(self):
        """Ends the prefix's server and programs; the next program starts them again (a driver
        laid out since then is loaded)."""
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)

    def appdata(self):
        return os.path.join(self.user, "AppData", "Roaming")


class StandIn:
    """The Windows client over its stand-in view: engine events in, the view's lines out."""

    def __init__(self, prefix, program=STAND_IN, env=None, errors=None):
        """`errors`: a file for the client's standard error (else it is dropped)."""
        self.prefix = prefix
        self.lines = queue.Queue()
        self.seen = []
        with open(errors or os.devnull, "w") as err:
            self.proc = subprocess.Popen(["wine", program], env={**prefix.env, **(env or {})},
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=err, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def expect(self, wanted, timeout=20.0):
        """The next line starting with `wanted` (lines before it are kept in `seen`)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=max(0.05, deadline - time.time()))
            except queue.Empty:
                break
            self.seen.append(line)
            if line.startswith(wanted):
                return line
        raise AssertionError(f"no line {wanted!r} from the client; it said {self.seen!r}")

    def window(self):
        return wait_for(lambda: main_window(), what="the client's window")

    def close(self, timeout=20):
        if self.proc.poll() is None:
            try:
                self.send("close")
            except (BrokenPipeError, ValueError):
                pass
        try:
            return self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            for pipe in (self.proc.stdin, self.proc.stdout):
                try:
                    pipe.close()
                except OSError:
                    pass


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def main_window(title="Duvarel"):
    """The X window wine shows for the client's main window (visible, with that exact title)."""
    found = xdotool("search", "--onlyvisible", "--name", f"^{title}$")
    return found.split()[0] if found else None


def geometry(window):
    """Position and size of an X window, as the X server has them (with the frame's offset of the
    window manager's decorations left out)."""
    out = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return (values.get("Absolute upper-left X"), values.get("Absolute upper-left Y"),
            values.get("Width"), values.get("Height"))


def screen_size():
    out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    return None


class WineTest(unittest.TestCase):
    """One wine prefix for the whole file (making one takes seconds)."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(STAND_IN):
            raise RuntimeError(f"no Windows test build at {BUILD!r} (cmake --build --preset windows-e2e)")
        cls.prefix = Prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()
