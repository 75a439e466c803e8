"""A profile that cannot be written is said, never lost in silence: one line on standard error naming
the folder and one notice at start, then the game plays in a session kept in memory, the page's
process in its sandbox as always; what is in the way stays as it was."""
import os
import pwd
import subprocess
import unittest

from harness import GAME, ClientTest, GAME_PORT, page, wait_for

GAME_LOADED = rf"^finished {GAME}/jogar/$"
APP = "com.duvarel.desktop"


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


class Profile(ClientTest):
    def setUp(self):
        super().setUp()
        self.server(GAME_PORT, {"/jogar/": page("<h1 id=jogo>Jogo</h1>")})

    def check_notice(self, c, folders, in_the_way):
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
        c.kill()

    def test_a_file_where_the_data_folder_goes(self):
        data = os.path.join(self.home, "data-file")
        with open(data, "w") as f:
            f.write("a file of the player")
        c = self.client(env={"XDG_DATA_HOME": data})
        self.check_notice(c, [os.path.join(data, APP)], [data])

    def test_cache_on_a_full_disk(self):
        cache = os.path.join(self.home, "full-disk")
        os.makedirs(cache)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", cache],
                          capture_output=True).returncode:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", "-l", cache], capture_output=True)
        try:
            with open(os.path.join(cache, "filler"), "wb") as f:
                while True:
                    f.write(b"x" * 4096)
                    f.flush()
        except OSError:
            pass
        c = self.client(env={"XDG_CACHE_HOME": cache})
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
                             "XDG_RUNTIME_DIR": None})
        for root, dirs, files in os.walk(self.home):  # what the harness made for the client
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        c.binary_prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
                           "--", "dbus-run-session", "--"]
        self.check_notice(c, [os.path.join(data, APP)], [data])


if __name__ == "__main__":
    unittest.main()
