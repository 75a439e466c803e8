"""A whole Windows update under wine: the installed client (over the stand-in view) fetches the
signed manifest from a local HTTPS server, asks the player, downloads the signed NSIS installer,
hands over to it and ends; the installer (/P /UPDATE /R) replaces the installed client and starts
the new one. Timed step by step."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import wine  # first: it puts the e2e harness on the path
from wine import harness
from wine import StandIn, WineTest, main_window, wait_for

# The new version's program: the test build with bytes after its end (Windows ignores them), so
# the file the installer puts in place is told apart from the old one.
NEW_MARK = b"duvarel-test-version-1.1.0"
RELEASE_TOOL = os.environ.get("DUVAREL_RELEASE", "")


def makensis(version, client_exe, out):
    subprocess.run(
        ["makensis", "-V2", "-DPRODUCT=Duvarel", f"-DVERSION={version}", f"-DWIN_VERSION={version}.0",
         "-DPUBLISHER=Duvarel", f"-DIDENTIFIER={wine.IDENTIFIER}", "-DINSTALL_MODE=currentUser",
         "-DSTART_MENU_FOLDER=Duvarel", f"-DCLIENT_EXE={client_exe}", f"-DLOADER_DLL={wine.LOADER}",
         f"-DICON={wine.SOURCE}/shell/icons/icon.ico", f"-DOUTFILE={out}",
         f"{wine.SOURCE}/shell/windows/installer.nsi"],
        check=True, stdout=subprocess.DEVNULL)


def release(folder, installer, version):
    """The release as the guide makes it: the installer signed, and its signed manifest."""
    done = subprocess.run([RELEASE_TOOL, "publish", folder, installer, "--version", version, "--base-url",
                           f"https://localhost:{harness.UPDATE_PORT}/desktop", "--key", f"{wine.FIXTURE}/minisign.key"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert done.returncode == 0, done.stdout + done.stderr
    with open(f"{folder}/latest.json") as f:
        return json.load(f)


def answer(body):
    return (200, {"Content-Type": "application/json"}, json.dumps(body))


class UpdateTest(WineTest):
    def test_whole_update(self):
        times = {}
        started = time.time()

        def step(name):
            nonlocal started
            now = time.time()
            times[name] = now - started
            started = now

        work = tempfile.mkdtemp(prefix="duvarel-update-")
        self.addCleanup(shutil.rmtree, work, True)
        old_exe, new_exe = f"{work}/old.exe", f"{work}/new.exe"
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", old_exe, wine.STAND_IN], check=True)
        with open(old_exe, "rb") as f, open(new_exe, "wb") as out:
            out.write(f.read() + NEW_MARK)
        makensis("1.0.0", old_exe, f"{work}/Duvarel-1.0.0-setup.exe")
        makensis("1.1.0", new_exe, f"{work}/Duvarel-1.1.0-setup.exe")
        published = release(f"{work}/release", f"{work}/Duvarel-1.1.0-setup.exe", "1.1.0")
        with open(f"{work}/release/Duvarel-1.1.0-setup.exe", "rb") as f:
            installer = f.read()
        step("installers built, 1.1.0 signed and published (duvarel-release)")

        # the installed version, as a player has it
        done = self.prefix.run(f"Z:{work}/Duvarel-1.0.0-setup.exe".replace("/", "\\"), "/S", timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        installed = os.path.join(self.prefix.user, "AppData", "Local", "Programs", "Duvarel")
        program = os.path.join(installed, "duvarel.exe")
        self.assertTrue(os.path.exists(os.path.join(installed, "WebView2Loader.dll")))
        self.assertTrue(os.path.exists(os.path.join(installed, "uninstall.exe")))
        step("1.0.0 installed (silent)")

        server = harness.Server(harness.UPDATE_PORT, cert="server")
        # the published files as they are: the manifest's bytes are what its signature covers
        for name in ("latest.json", "latest.json.minisig"):
            with open(f"{work}/release/{name}", "rb") as f:
                server.routes[f"/desktop/{name}"] = (200, {"Content-Type": "application/json"}, f.read())
        self.assertEqual(sorted(published["platforms"]), ["windows-x86_64"])

        def download(handler):
            # once it is fetched, the server has nothing newer to offer
            server.routes["/desktop/latest.json"] = answer({"version": "1.0.0"})
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Length", str(len(installer)))
            handler.end_headers()
            handler.wfile.write(installer)

        server.routes["/desktop/Duvarel-1.1.0-setup.exe"] = download
        server.start()
        self.addCleanup(server.stop)

        log = os.path.join(work, "client.log")
        client = StandIn(self.prefix, program=program, env={"DUVAREL_STAND_IN_LOG": "Z:" + log.replace("/", "\\")})
        self.addCleanup(client.close)
        client.expect("ready")
        step("1.0.0 started")
        prompt = wait_for(lambda: main_window("Atualizacao do Duvarel"), timeout=30, what="the update prompt")
        self.assertIn("/desktop/latest.json", server.requests[0])
        step("manifest fetched, prompt shown")
        subprocess.run(["xdotool", "windowactivate", "--sync", prompt], check=False)
        subprocess.run(["xdotool", "key", "Return"], check=True)  # "Atualizar agora", the default button
        self.assertEqual(client.proc.wait(timeout=60), 0)  # the client ends once the installer runs
        self.assertIn("/desktop/Duvarel-1.1.0-setup.exe", server.requests)
        step("downloaded, verified, handed over; 1.0.0 ended")
        temp = self.prefix.windows_to_unix(self.prefix.output("cmd", "/c", "echo %TEMP%"))

        def leftovers():
            return [n for n in os.listdir(temp) if n.startswith("Duvarel-1.1.0-updater-")] if os.path.isdir(temp) else []
        self.assertTrue(leftovers(), "the installer runs from a folder of its own in %TEMP%")

        def new_client_ready():
            with open(log) as f:
                lines = [line.split(" ", 1) for line in f.read().splitlines()]
            pids = [pid for pid, text in lines if text == "ready"]
            return len(set(pids)) >= 2 and pids[-1]

        wait_for(new_client_ready, timeout=120, what="the new client's start")
        step("1.1.0 installed (/P /UPDATE) and started (/R)")
        with open(program, "rb") as f:
            self.assertTrue(f.read().endswith(NEW_MARK))
        version = self.prefix.output("reg", "query", rf"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
                                                     rf"\{wine.IDENTIFIER}", "/v", "DisplayVersion")
        self.assertIn("1.1.0", version)

        new_window = wait_for(lambda: main_window(), what="the new client's window")
        subprocess.run(["xdotool", "windowactivate", "--sync", new_window], check=False)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True)
        wait_for(lambda: main_window() is None, timeout=30, what="the new client's end")

        # the folder the installer ran from is gone at the latest after one more start
        if leftovers():
            again = StandIn(self.prefix, program=program)
            self.addCleanup(again.close)
            again.expect("ready")
            wait_for(lambda: not leftovers(), timeout=30, what="the leftover installer folder's removal")
            self.assertEqual(again.close(), 0)
        self.assertEqual(leftovers(), [])
        step("the installer's folder removed at the next start")
        for name, seconds in times.items():
            print(f"  {name}: {seconds:.1f} s")
