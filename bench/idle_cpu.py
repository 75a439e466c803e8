"""CPU seconds a still game page costs: the client's processes (all of them: the window, the
network and page processes) next to chromium --app's, over the same time, with the window on
screen ("still"), minimized ("hidden") and under another window that covers the whole screen
("covered"). The client and chromium run in turn, several rounds; the machine's load is printed
with each figure.

The test build's probe reads its commands every 20 ms when it is given a folder for them; the
client here runs without one, so what is measured is the client's own cost. Further clients to
compare (an older build, say) are given as NAME=PATH in DUVAREL_IDLE_CLIENTS, and run in turn too.

Run inside a world of its own (display, window manager, bus, network):
    shell/tests/e2e/isolated python3 bench/idle_cpu.py [rounds] [seconds]
Pin it to a few processors of its own when others use the machine (taskset -c ...)."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from common import cpu_seconds, end_tree, harness, median, process_tree

SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
STILL_PAGE = harness.page("<h1 id=game>Jogo</h1><p>Uma pagina parada.</p>")


def windows_of(pid):
    r = subprocess.run(["xdotool", "search", "--pid", str(pid), "--onlyvisible", "--name", "."],
                       capture_output=True, text=True)
    return r.stdout.split()


def cover():
    """A window over the whole screen, on top."""
    script = ("import tkinter; t = tkinter.Tk(); t.geometry('1600x1000+0+0'); t.configure(bg='gray');"
              "t.attributes('-topmost', True); t.mainloop()")
    proc = subprocess.Popen([sys.executable, "-c", script])
    time.sleep(1.5)
    return proc


def measure(pid, window, state):
    cover_proc = None
    if state == "hidden":
        subprocess.run(["xdotool", "windowminimize", "--sync", window], capture_output=True)
    elif state == "covered":
        cover_proc = cover()
    time.sleep(2)
    before = cpu_seconds(process_tree(pid))
    time.sleep(SECONDS)
    used = cpu_seconds(process_tree(pid)) - before
    if cover_proc:
        cover_proc.kill()
        cover_proc.wait()
    if state == "hidden":
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True)
    return used


def run_client(home, binary=None):
    c = harness.Client(home, env={"DUVAREL_TEST_CONTROL": None}, binary=binary).start()
    c.wait_event(r"^finished " + harness.GAME + "/jogar/$", 30)
    time.sleep(5)  # the start page has given way
    return c.proc, c.window_id()


def clients():
    out = [("client", run_client)]
    for item in filter(None, os.environ.get("DUVAREL_IDLE_CLIENTS", "").split(",")):
        name, _, path = item.partition("=")
        out.append((name, lambda home, path=path: run_client(home, path)))
    return out


def run_chromium(home):
    proc = subprocess.Popen(["chromium", "--no-sandbox", f"--user-data-dir={home}/chromium", "--no-first-run",
                             "--ignore-certificate-errors", "--ignore-gpu-blocklist",
                             f"--app={harness.GAME}/jogar/"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = harness.wait_for(lambda: (windows_of(proc.pid) or [None])[-1], 30, "chromium's window")
    time.sleep(5)
    return proc, window


def load():
    return open("/proc/loadavg").read().split()[0]


def main():
    server = harness.Server(harness.GAME_PORT, {"/jogar/": STILL_PAGE}).start()
    results = {}
    try:
        for r in range(ROUNDS):
            for name, start in clients() + [("chromium", run_chromium)]:
                home = tempfile.mkdtemp(prefix="duvarel-idle-")
                proc, window = start(home)
                try:
                    for state in ("still", "hidden", "covered"):
                        used = measure(proc.pid, window, state)
                        results.setdefault((name, state), []).append(used)
                        print(f"round {r + 1} {name:8} {state:7} {used:.2f} CPU s in {SECONDS:.0f} s"
                              f" (load {load()})", flush=True)
                finally:
                    end_tree(proc)
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        server.stop()
    print(f"\nmedian CPU seconds over {SECONDS:.0f} s, {ROUNDS} rounds")
    names = [name for name, _ in clients()]
    print("| state | " + " | ".join(names) + " | chromium | client / chromium |")
    print("|---" * (len(names) + 3) + "|")
    for state in ("still", "hidden", "covered"):
        b = median(results[("chromium", state)])
        cells = [median(results[(name, state)]) for name in names]
        ratio = f"{cells[0] / b:.1f}x" if b else "-"
        print(f"| {state} | " + " | ".join(f"{c:.2f}" for c in cells) + f" | {b:.2f} | {ratio} |")


if __name__ == "__main__":
    main()
