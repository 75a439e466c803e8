"""What every Windows test runs in: a locale that exists on this machine, so the client and the
installer get Portuguese text whole, and a home of the test's own, so nothing an installer puts on
the desktop or in the start menu reaches the real one; and the installer's Portuguese notice."""
import os
import re
import subprocess

import wine  # first: it puts the e2e harness on the path
from wine import WineTest, wait_for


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

    # one prefix for the file: a second one made right after the first is closed has failed to boot
    # (wineboot's status 53) on a busy machine
    def test_the_notice_without_webview2_is_portuguese_with_its_accents(self):
        from test_update import makensis
        work = self.prefix.own
        exe = os.path.join(work, "duvarel.exe")
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", exe, wine.STAND_IN], check=True)
        installer = os.path.join(work, "Duvarel-1.0.0-setup.exe")
        makensis("1.0.0", exe, installer)
        # wine traces the text of each message box it opens; the prefix has no WebView2 runtime
        trace = os.path.join(work, "trace.txt")
        with open(trace, "w") as err:
            proc = subprocess.Popen(["wine", installer], env={**self.prefix.env, "WINEDEBUG": "trace+msgbox"},
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            def shown():
                with open(trace, encoding="utf-8", errors="replace") as f:
                    found = re.search(r'MSGBOX_OnInit L"(.*)"', f.read())
                return found and re.sub(r"\\([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), found.group(1))
            text = wait_for(shown, timeout=60, what="the installer's notice")
        finally:
            subprocess.run(["wine", "taskkill", "/f", "/im", "Duvarel-1.0.0-setup.exe"], env=self.prefix.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            proc.wait(timeout=30)
        self.assertEqual(text, "O Duvarel precisa do Microsoft Edge WebView2 Runtime, que não está instalado neste "
                               "computador. Instale o WebView2 Runtime antes de abrir o Duvarel.")
