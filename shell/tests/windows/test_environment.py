"""What every Windows test runs in: a locale that exists on this machine, so the client and the
installer get Portuguese text whole, and a home of the test's own, so nothing an installer puts on
the desktop or in the start menu reaches the real one."""
import os

import wine  # first: it puts the e2e harness on the path
from wine import WineTest


class Environment(WineTest):
    def test_portuguese_arguments_arrive_whole(self):
        for text in ("João", "Atualização", "ç ã é ü"):
            with self.subTest(text):
                done = self.prefix.run(wine.SHOW_ARGUMENTS, text)
                self.assertEqual(done.returncode, 0, done.stderr[-2000:])
                self.assertEqual(done.stdout.split("\0")[0], text)

    def test_the_desktop_and_start_menu_are_in_the_tests_home(self):
        for folder in ("Desktop", os.path.join("AppData", "Roaming", "Microsoft", "Windows", "Start Menu")):
            with self.subTest(folder):
                # wine links the desktop to the home itself when the home has no Desktop folder
                where = os.path.realpath(os.path.join(self.prefix.user, folder))
                own = [os.path.realpath(self.prefix.dir), os.path.realpath(self.prefix.home)]
                self.assertTrue(any(where == d or where.startswith(d + os.sep) for d in own), where)
        # a shortcut put on the desktop stays out of the real home
        real_desktop = os.path.join(os.path.expanduser("~"), "Desktop")
        before = set(os.listdir(real_desktop)) if os.path.isdir(real_desktop) else set()
        marker = os.path.join(self.prefix.user, "Desktop", "duvarel-test.txt")
        with open(marker, "w") as f:
            f.write("x")
        after = set(os.listdir(real_desktop)) if os.path.isdir(real_desktop) else set()
        self.assertEqual(after, before)
