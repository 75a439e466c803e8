"""The gamepad cases, run inside the gamepad world (gamepad_world.py) by test_gamepad.py: the real
client with a real input device that udev calls a joystick, made with uinput. Each case is a
test function of its own; `self.pad` is the world's gamepad, there for the whole case."""
import os
import subprocess
import time
import unittest

from gamepad_world import virtual_gamepad
from harness import ClientTest, page, wait_for
from test_web_platform import RecordsInhibitions

# What the page sees of its gamepads: each `gamepadconnected` in window.connected, and
# window.pads() the pads navigator.getGamepads() gives now.
WATCH = r"""
window.connected = [];
window.addEventListener('gamepadconnected', function (e) {
  window.connected.push({id: e.gamepad.id, index: e.gamepad.index, mapping: e.gamepad.mapping});
});
window.pads = function () {
  return Array.prototype.filter.call(navigator.getGamepads(), function (p) { return p; }).map(function (p) {
    return {id: p.id, connected: p.connected, mapping: p.mapping,
            pressed: p.buttons.map(function (b, i) { return b.pressed ? i : -1; })
                              .filter(function (i) { return i >= 0; }),
            axes: p.axes.map(function (a) { return Math.round(a * 100) / 100; })};
  });
};
"""
GAME_PAGE = page("<h1 id=jogo>Jogo</h1><script>" + WATCH + "</script>")


class GamepadCase(ClientTest):
    """A client on the game's page, in front and focused, with the world's gamepad plugged in."""

    def setUp(self):
        super().setUp()
        if not os.path.exists("/dev/uinput"):
            self.skipTest("no uinput here: these cases run inside the gamepad world")
        pad = virtual_gamepad()
        self.pad = pad.__enter__()
        self.addCleanup(pad.__exit__, None, None, None)

    def start_game(self, **kw):
        c = self.play({"/jogar/": GAME_PAGE}, **kw)
        subprocess.run(["xdotool", "windowactivate", "--sync", c.window_id()], capture_output=True)
        return c

    def pads(self, c):
        return c.js("window.pads()")

    def press_until_seen(self, c, button="south"):
        """Presses `button` until the page has its gamepad: the engine hands a gamepad to a page
        only once it is used (a button pressed or a stick moved) while the page is in front."""
        def seen():
            self.pad.tap(button)
            return c.js("window.connected.length") and self.pads(c)
        return wait_for(seen, 30, lambda: f"the gamepad in the page; it saw {c.js('window.connected')}")


class PageSeesTheGamepad(GamepadCase):
    def test_the_page_sees_the_gamepad_after_a_button_press(self):
        c = self.start_game()
        # plugged in from the start, but nothing pressed yet: the page has no gamepad
        self.assertEqual((c.js("window.connected"), self.pads(c)), ([], []))
        pads = self.press_until_seen(c)
        self.assertEqual(len(pads), 1, pads)
        connected = c.js("window.connected")
        self.assertEqual(len(connected), 1, connected)
        self.assertIn("Duvarel Test Gamepad", connected[0]["id"])
        # the buttons and sticks the pad moves reach the page
        self.pad.press("south")
        wait_for(lambda: self.pads(c)[0]["pressed"] == [0], 10, lambda: f"the button held; {self.pads(c)}")
        self.pad.release("south")
        wait_for(lambda: self.pads(c)[0]["pressed"] == [], 10, lambda: f"the button let go; {self.pads(c)}")
        self.pad.move("x", -1)
        wait_for(lambda: self.pads(c)[0]["axes"][0] == -1, 10, lambda: f"the stick pushed left; {self.pads(c)}")


class GamepadKeepsTheScreenAwake(RecordsInhibitions, GamepadCase):
    IDLE_S = 4  # the test build's shorter bound for "in use" (five minutes as shipped)

    def kinds(self):
        return [line.split()[0] for line in self.calls()[1:]]

    def test_play_keeps_the_screen_awake_until_the_gamepad_rests(self):
        c = self.start_game(env={"DUVAREL_TEST_GAMEPAD_IDLE_MS": str(self.IDLE_S * 1000)})
        # a stick drifting around its rest, a button let go: no play
        for x in (0.2, -0.2, 0.1, 0):
            self.pad.move("x", x)
        self.pad.release("south")
        time.sleep(1.5)
        self.assertEqual(self.calls()[1:], [])  # a game in a window: the desktop decides
        self.pad.tap("south")
        self.wait_calls(c, ["Inhibit"], "a button pressed")
        self.assertIn("Jogo em andamento", self.calls()[1])
        # play within the bound keeps the screen on past it: the stick, a trigger, the d-pad
        for move in (lambda: self.pad.move("x", 1), lambda: self.pad.move("x", -0.2),
                     lambda: self.pad.move("rz", 1), lambda: self.pad.tap("dpad_left")):
            time.sleep(1.5)
            move()
        last_play = time.monotonic()
        self.assertEqual(self.kinds(), ["Inhibit"])
        # then the gamepad rests: let go once the bound has passed since the last play
        self.wait_calls(c, ["Inhibit", "Uninhibit"], "the gamepad at rest")
        self.assertGreaterEqual(time.monotonic() - last_play, self.IDLE_S - 0.1)
        self.assertEqual(self.calls()[2].split()[1], self.calls()[1].split()[1])
        # play again, then the window minimized: nothing asked for a window nobody sees
        self.pad.move("y", 1)
        self.wait_calls(c, ["Inhibit", "Uninhibit", "Inhibit"], "the stick pushed")
        subprocess.run(["xdotool", "windowminimize", "--sync", c.window_id()], capture_output=True)
        self.wait_calls(c, ["Inhibit", "Uninhibit", "Inhibit", "Uninhibit"], "minimized")
        self.pad.tap("south")
        time.sleep(1)
        self.assertEqual(len(self.kinds()), 4, self.calls())
        self.assertEqual(c.close(), 0)
        self.assertEqual(self.kinds()[-1], "Uninhibit")


if __name__ == "__main__":
    unittest.main()
