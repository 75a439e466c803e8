"""A profile that cannot be written is said, never lost in silence: one line on standard error naming
the folder and one notice at start, then the game plays in a session that keeps nothing (in a
private folder of the run, removed when it ends), the page's process in its sandbox as always;
what is in the way stays as it was. What the page stores there has the bound of that folder's
volume."""
import glob
import os
import pwd
import signal
import subprocess
import unittest

from harness import (SITE_DATA_CHUNK, SITE_DATA_FILLS, GAME, ClientTest, GAME_PORT, fill_site_data, page, process_tree,
                     used_bytes, wait_for)

GAME_LOADED = rf"^finished {GAME}/jogar/$"
APP = "com.duvarel.desktop"
LOCAL_STORAGE_FILL = """(function () { var s = 'x'.repeat(1 << 20), out = {written: 0, error: null};
  while (!out.error && out.written < 400) {
    try { localStorage.setItem('junk' + out.written, s); out.written += 1; }
    catch (e) { out.error = e.name || String(e); } }
  window.filled = out; })(); 0"""


def tree(path):
    """What a folder holds, with modes and contents, to tell that nothing changed."""
    out = []
    for root, dirs, files in os.walk(path):
        for name in sorted(dirs + files):
            p = os.path.join(root, name)
            st = os.lstat(p)
            content = b""
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    content = f.read()
            out.append((os.path.relpath(p, path), oct(st.st_mode), content))
    return sorted(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def watchers(folder):
    """The processes watching the private folder `folder` from outside its run."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if b"--watch-session-folder" in args and folder.encode() in args and running(int(pid)):
            out.append(int(pid))
    return out


def private_folders(parent):
    return sorted(glob.glob(os.path.join(parent, "duvarel-profile-*")))


class Profile(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": page("<h1 id=jogo>Jogo</h1>")})
        # the private folder of a run without a runtime folder: the test's own, not the machine's
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)

    def check_notice(self, c, folders, in_the_way, private=True):
        before = [tree(p) if os.path.isdir(p) else read(p) for p in in_the_way]
        c.start()
        c.wait_event(GAME_LOADED, timeout=30)
        _, line = c.wait_event(r"^dialog Duvarel\|")
        self.assertIn("Não foi possível gravar", line)
        self.assertIn("o seu login não será mantido", line)  # a session in memory this time
        for folder in folders:
            self.assertIn(folder, line)
        self.assertEqual(c.js("document.getElementById('jogo').textContent"), "Jogo")  # plays on
        wait_for(lambda: all(folder in c.stderr_text() for folder in folders), 10, "the lines on stderr")
        lines = [l for l in c.stderr_text().splitlines() if "cannot write the folder" in l]
        self.assertEqual(len(lines), len(folders), lines)
        self.assertEqual(c.count_events(r"^dialog "), 1)
        # the page's process in its sandbox all the same: a mount namespace of its own
        seen = c.sandboxed_view("/")
        self.assertTrue(seen)
        self.assertEqual([own for own, _ in seen], [True] * len(seen))
        self.assertNotIn("sandbox cannot run", c.stderr_text())
        after = [tree(p) if os.path.isdir(p) else read(p) for p in in_the_way]
        self.assertEqual(after, before)
        folders = private_folders(self.tmp)
        self.assertEqual(len(folders), 1 if private else 0)
        for folder in folders:
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        c.kill()

    def test_a_file_where_the_data_folder_goes(self):
        data = os.path.join(self.home, "data-file")
        with open(data, "w") as f:
            f.write("a file of the player")
        c = self.client(env={"XDG_DATA_HOME": data, "TMPDIR": self.tmp})
        self.check_notice(c, [os.path.join(data, APP)], [data])

    def test_no_private_folder_anywhere(self):
        # no runtime folder, and a temporary folder that takes nothing: the game plays all the same
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro", "tmpfs", self.tmp], capture_output=True).returncode:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tmp], capture_output=True)
        data = os.path.join(self.home, "data-file")
        with open(data, "w") as f:
            f.write("a file of the player")
        c = self.client(env={"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": None, "TMPDIR": self.tmp})
        self.check_notice(c, [os.path.join(data, APP)], [data], private=False)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_cache_on_a_full_disk(self):
        cache = self.small_volume("full-disk", 256 << 10)
        try:
            with open(os.path.join(cache, "filler"), "wb") as f:
                while True:
                    f.write(b"x" * 4096)
                    f.flush()
        except OSError:
            pass
        c = self.client(env={"XDG_CACHE_HOME": cache, "TMPDIR": self.tmp})
        self.check_notice(c, [os.path.join(cache, APP)], [os.path.join(cache, "filler")])

    def test_read_only_data_folder_as_an_unprivileged_user(self):
        try:
            nobody = pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        if os.geteuid() != 0:
            self.skipTest("needs root to start the client as another user")
        # the client's own home belongs to that user; its data folder is not writable by it
        data = os.path.join(self.home, "read-only")
        os.makedirs(os.path.join(data, "other"))
        with open(os.path.join(data, "other", "file"), "w") as f:
            f.write("of another program")
        os.chmod(self.home, 0o755)
        for root, dirs, files in os.walk(self.home):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        os.chmod(data, 0o555)
        c = self.client(env={"XDG_DATA_HOME": data, "HOME": self.home, "DBUS_SESSION_BUS_ADDRESS": None,
                             "XDG_RUNTIME_DIR": None, "TMPDIR": self.tmp})
        for root, dirs, files in os.walk(self.home):  # what the harness made for the client
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        c.binary_prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                           "--", "dbus-run-session", "--"]
        self.check_notice(c, [os.path.join(data, APP)], [data])

    # ---- what the page stores in a session that keeps nothing ----------------------------------
    def test_the_page_stores_no_more_than_the_bound_of_the_private_folder(self):
        size = 64 << 20
        runtime = self.small_volume("runtime", size, ",mode=700")  # memory, as the session's runtime folder is
        data = os.path.join(self.home, "data-file")
        with open(data, "w") as f:
            f.write("a file of the player")
        c = self.client(env={"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": runtime})
        c.start()
        c.wait_event(GAME_LOADED, timeout=30)
        c.wait_event(r"^dialog Duvarel\|")
        c.js(SITE_DATA_CHUNK)
        started = c.memory()

        # the engine's quota of a tenth of the volume; local storage has 5 MiB a site of its own
        fills = [(name, script, size // 10) for name, script in SITE_DATA_FILLS.items()]
        fills.append(("local storage", LOCAL_STORAGE_FILL, size // 10 + (5 << 20) * 2))  # with its log
        for name, script, bound in fills:
            with self.subTest(name):
                filled = fill_site_data(c, name, script)
                print(f"\n{name}: {filled['written']} MiB stored, then {filled['error']}; the runtime "
                      f"folder holds {used_bytes(runtime) / (1 << 20):.1f} of {size >> 20} MiB")
                self.assertIsNotNone(filled["error"])  # refused to the page
                self.assertLessEqual(used_bytes(runtime), bound + (2 << 20))
                self.assertEqual(c.js("document.getElementById('jogo').textContent"), "Jogo")  # plays on
        grown = c.memory() - started
        print(f"the client's processes: {started / (1 << 20):.0f} MiB at the start, "
              f"{(started + grown) / (1 << 20):.0f} MiB at the end")
        self.assertLess(grown, 200 << 20)  # kept in memory, the writes alone would take 800 MiB
        # the site data is the engine's network process's: the page's sandbox shows none of it
        folders = private_folders(runtime)
        self.assertEqual(len(folders), 1)
        self.assertTrue(os.path.isdir(os.path.join(folders[0], "data", APP, "databases", "indexeddb")))
        seen = c.sandboxed_view(os.path.join(folders[0], "data", APP, "databases"))
        self.assertTrue(seen)
        self.assertEqual(seen, [(True, False)] * len(seen))
        c.proc.terminate()  # the end of the session
        self.assertEqual(c.proc.wait(15), 0)
        self.assertEqual(private_folders(runtime), [])

    def test_nothing_of_the_private_folder_outlives_the_run(self):
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        data = os.path.join(self.home, "data-file")
        with open(data, "w") as f:
            f.write("a file of the player")
        env = {"XDG_DATA_HOME": data, "XDG_RUNTIME_DIR": runtime}

        def run():
            c = self.client(env=env).start()
            c.wait_event(GAME_LOADED, timeout=30)
            self.assertIsNone(c.js("localStorage.getItem('login')"))  # nothing of an earlier run
            c.js("localStorage.setItem('login', 'token'); 0")
            wait_for(lambda: glob.glob(os.path.join(runtime, "duvarel-profile-*", "data", APP, "localstorage",
                                                    "*")), 10, "the page's local storage in the private folder")
            return c
        # a run killed cannot clean up: its watcher removes the folder, with what the page stored,
        # as soon as the run is gone (the memory of a runtime folder is not kept until a next start)
        killed = run()
        left = private_folders(runtime)
        self.assertEqual(len(left), 1)
        self.assertEqual(len(watchers(left[0])), 1)
        killed.kill()
        wait_for(lambda: private_folders(runtime) == [], 10, "the killed run's folder removed")
        wait_for(lambda: watchers(left[0]) == [], 10, "its watcher ended")
        # a run whose watcher was killed with it (the whole session ended at once) leaves its folder
        killed = run()
        left = private_folders(runtime)
        engine = process_tree(killed.proc.pid)[1:]
        for pid in watchers(left[0]):
            os.kill(pid, signal.SIGKILL)
        killed.kill()
        wait_for(lambda: not any(running(pid) for pid in engine), 10, "the killed client's engine to end")
        self.assertEqual(private_folders(runtime), left)
        self.assertTrue(glob.glob(os.path.join(left[0], "data", APP, "localstorage", "*")))
        # the next start removes it; a second start meanwhile takes nothing of the running client's
        c = run()
        own = private_folders(runtime)
        self.assertEqual(len(own), 1)
        self.assertNotEqual(own, left)
        second = self.client(env=env).start()
        self.assertEqual(second.proc.wait(15), 0)
        self.assertEqual(private_folders(runtime), own)
        self.assertEqual(c.js("localStorage.getItem('login')"), "token")
        # the client that ends as it should removes its folder itself, and its watcher ends
        c.proc.terminate()
        self.assertEqual(c.proc.wait(15), 0)
        self.assertEqual(private_folders(runtime), [])
        wait_for(lambda: watchers(own[0]) == [], 10, "the watcher ended")


if __name__ == "__main__":
    unittest.main()
