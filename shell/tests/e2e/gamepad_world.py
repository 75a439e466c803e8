"""A world with a real gamepad for the end-to-end tests.

The machines the tests run on have no input devices of their own and a kernel without uinput, so no
gamepad can be made there. This module boots a small virtual machine (qemu, under KVM where the
processor has hardware virtualization, else emulated: see accelerator()) on Debian's own kernel,
whose root is this machine's root shared read-only, with memory file systems wherever programs
write and the test's folder shared writable at the same path. Inside, uinput and evdev are loaded
and udev runs, so a gamepad made with uinput is found the way the engine's gamepad library finds
real ones (udev's `ID_INPUT_JOYSTICK`).

On this machine:
    result = run_in_gamepad_world(argv, share_dir, timeout)
runs `argv` in that world (as root there, in the current folder and environment, with a HOME
of the world's own) and returns a `subprocess.CompletedProcess` with its exit status and output. The
virtual machine powers itself off when the command ends; at `timeout` it is killed.

Inside the world (the command's own code):
    with virtual_gamepad() as pad:
        pad.press("south"); pad.release("south"); pad.move("x", 0.5)

The kernel comes from the package that Debian's `linux-image-amd64` names, downloaded with
`apt-get download` and unpacked (only the kernel and the modules the world loads are kept) under
~/.cache/duvarel/gamepad-vm/. The first stage of the world's start (an initramfs of Debian's static
busybox and those modules) is made for each run.
"""
import contextlib
import fcntl
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The kernel's cache. The build's test list names it, since its tests' own worlds have a home (and
# caches) of their own.
CACHE = os.environ.get("DUVAREL_GAMEPAD_WORLD_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "duvarel", "gamepad-vm")
BUSYBOX = "/bin/busybox"
QEMU = "qemu-system-x86_64"
# What the first stage loads, in this order (each after what it depends on, as modules.dep says):
# the virtio bus and the 9p file system for the roots, then what makes and reads input devices.
MODULES = ("virtio_pci", "9pnet_virtio", "9p", "uinput", "evdev")
MEMORY_MIB = 3072
CPUS = 2
# The folders the world writes to, each a memory file system of its own.
WRITABLE = ("/tmp", "/run", "/var/tmp", "/var/lib/xkb", "/var/cache", "/var/log")
GUEST_HOME = "/tmp/home"
# The project's tree (its tests, its builds): shared read-only at its own path when it lies in one
# of those folders (a clone in /tmp, say), which the root's share would show empty.
TREE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
# What names this machine's own test world (its display, buses, home and the folders in it): none
# of it exists in the gamepad world, which makes its own.
WORLD_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                   "XDG_RUNTIME_DIR", "DUVAREL_ISOLATED", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                   "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR")


# ---- the kernel ----------------------------------------------------------------------------------

def _run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, **kw)
    if r.returncode:
        raise RuntimeError(f"{shlex.join(argv)} failed ({r.returncode}): {r.stderr.strip()[-2000:]}")
    return r.stdout


def kernel_package():
    """The name of the kernel package that Debian's kernel metapackage stands for."""
    out = _run(["apt-cache", "depends", "--no-recommends", "--no-suggests", "linux-image-amd64"])
    for line in out.splitlines():
        name = line.strip().removeprefix("Depends:").strip()
        if line.strip().startswith("Depends:") and name.startswith("linux-image-"):
            return name
    raise RuntimeError("apt-cache names no kernel for linux-image-amd64 (run apt-get update)")


def _module_order(modules_dir, roots):
    """The modules `roots` need, each after those it depends on (paths relative to modules_dir)."""
    deps = {}
    with open(os.path.join(modules_dir, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()
    by_name = {os.path.basename(p).split(".ko")[0].replace("-", "_"): p for p in deps}
    order = []

    def visit(path):
        if path in order:
            return
        for dep in deps[path]:
            visit(dep)
        order.append(path)
    for name in roots:
        if name not in by_name:
            raise RuntimeError(f"the kernel has no module {name}")
        visit(by_name[name])
    return order


def kernel(roots=MODULES):
    """The folder (in the cache) with the kernel `vmlinuz`, the modules `roots` need and
    `modules.txt` naming them in the order they load. Made once, under a lock: two test runs that
    start together download and unpack once."""
    try:
        name = kernel_package()
    except RuntimeError:
        # no package lists to ask: the kernel fetched before serves
        cached = [n for n in os.listdir(CACHE) if n.startswith("linux-image-")] if os.path.isdir(CACHE) else []
        if not cached:
            raise
        name = max(cached, key=lambda n: os.path.getmtime(os.path.join(CACHE, n)))
    folder = os.path.join(CACHE, name)
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(os.path.join(folder, "roots.txt")) as f:
                if f.read().split() == list(roots):
                    return folder
        except FileNotFoundError:
            pass
        work = tempfile.mkdtemp(prefix=".unpack-", dir=CACHE)
        try:
            try:
                _run(["apt-get", "download", "-q", name], cwd=work)
            except RuntimeError as e:
                raise RuntimeError(f"{e}\n(the kernel is fetched where there is a network: "
                                   f"{os.path.abspath(__file__)} --fetch-kernel)") from None
            deb = next(f for f in os.listdir(work) if f.endswith(".deb"))
            tree = os.path.join(work, "tree")
            _run(["dpkg-deb", "-x", os.path.join(work, deb), tree])
            version = os.listdir(os.path.join(tree, "lib", "modules"))[0]
            modules_dir = os.path.join(tree, "lib", "modules", version)
            _run([BUSYBOX, "depmod", "-b", tree, version])
            out = os.path.join(work, "kernel")
            os.makedirs(os.path.join(out, "modules"))
            shutil.copy(os.path.join(tree, "boot", f"vmlinuz-{version}"), os.path.join(out, "vmlinuz"))
            names = []
            for path in _module_order(modules_dir, roots):
                base = os.path.basename(path)
                shutil.copy(os.path.join(modules_dir, path), os.path.join(out, "modules", base))
                names.append(base)
            with open(os.path.join(out, "modules.txt"), "w") as f:
                f.write("\n".join(names) + "\n")
            with open(os.path.join(out, "version.txt"), "w") as f:
                f.write(f"{deb}\n{version}\n")
            with open(os.path.join(out, "roots.txt"), "w") as f:
                f.write("\n".join(roots) + "\n")
            shutil.rmtree(folder, ignore_errors=True)
            os.rename(out, folder)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return folder


# ---- the first stage -----------------------------------------------------------------------------

def _cpio(entries):
    """A cpio archive ("newc", as the kernel reads an initramfs) of (path, mode, data) entries;
    data None makes a folder."""
    out = bytearray()
    for ino, (path, mode, data) in enumerate([*entries, ("TRAILER!!!", 0, b"")], start=1):
        name = path.encode() + b"\0"
        body = data or b""
        fields = (ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name), 0)
        out += b"070701" + b"".join(b"%08X" % v for v in fields) + name
        out += b"\0" * (-len(out) % 4) + body
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


# The first stage: the modules, the host's root read-only at /world, memory file systems where the
# world writes, the test's folder writable at its own path, then the second stage (this file) as
# the world's first process. Anything that fails powers off at once, with the reason on the console.
INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
fail() { echo "gamepad world: $*"; poweroff -f; }
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules.txt); do insmod /modules/$m || fail "insmod $m"; done
share=$(sed -n 's/.*duvarel.share=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /world
mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=524288,cache=loose root /world || fail "root"
for d in @WRITABLE@; do
  [ -d /world$d ] || continue
  mount -t tmpfs -o mode=1777 tmpfs /world$d || fail "tmpfs $d"
done
tree=$(sed -n 's/.*duvarel.tree=\([^ ]*\).*/\1/p' /proc/cmdline)
if [ -n "$tree" ]; then
  mkdir -p /world$tree
  mount -t 9p -o ro,trans=virtio,version=9p2000.L,msize=524288,cache=loose tree /world$tree || fail "tree"
fi
mkdir -p /world$share 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 share /world$share || fail "share"
mount --move /proc /world/proc
mount --move /sys /world/sys
mount --move /dev /world/dev
mkdir -p /world/dev/pts /world/dev/shm
mount -t devpts devpts /world/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /world/dev/shm
ln -s /proc/self/fd /world/dev/fd
ln -s fd/0 /world/dev/stdin; ln -s fd/1 /world/dev/stdout; ln -s fd/2 /world/dev/stderr
exec switch_root /world /usr/bin/python3 -I @SELF@ --guest "$share"
"""


def initramfs(kernel_dir):
    with open(os.path.join(kernel_dir, "modules.txt")) as f:
        modules = f.read().split()
    with open(BUSYBOX, "rb") as f:
        busybox = f.read()
    init = INIT.replace("@WRITABLE@", " ".join(WRITABLE)).replace("@SELF@", os.path.abspath(__file__))
    entries = [("bin", 0o40755, None), ("proc", 0o40755, None), ("sys", 0o40755, None),
               ("dev", 0o40755, None), ("modules", 0o40755, None),
               ("bin/busybox", 0o100755, busybox), ("init", 0o100755, init.encode()),
               ("modules.txt", 0o100644, "\n".join(modules).encode() + b"\n")]
    for m in modules:
        with open(os.path.join(kernel_dir, "modules", m), "rb") as f:
            entries.append((f"modules/{m}", 0o100644, f.read()))
    return _cpio(entries)


# ---- on this machine -----------------------------------------------------------------------------

def accelerator():
    """"kvm" where /dev/kvm opens and the processor has hardware virtualization, else "tcg" (qemu's
    own emulation); DUVAREL_GAMEPAD_WORLD_ACCEL=kvm or tcg chooses. A /dev/kvm without vmx or svm is
    a software hypervisor nested in this machine's own (kvm_pvm here): it opens and makes virtual
    machines, but Debian's kernel had not printed a line after 280 s under it, where it boots in 2 s
    under TCG."""
    chosen = os.environ.get("DUVAREL_GAMEPAD_WORLD_ACCEL")
    if chosen:
        return chosen
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
    except OSError:
        return "tcg"
    with open("/proc/cpuinfo") as f:
        flags = next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    return "kvm" if {"vmx", "svm"} & set(flags) else "tcg"


def _die_with_parent():
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, 9)


def run_in_gamepad_world(argv, share_dir, timeout, env=None, cwd=None, accel=None):
    """Runs `argv` in a gamepad world and returns its CompletedProcess (stdout and stderr as text).
    `share_dir` is the test's own folder: the world writes there (the world's console in
    world-console.log, qemu's messages in world-qemu.log, the command's output, status and udev's
    messages in .gamepad-world/) and nowhere else on this machine. `env` (default: this
    process's) and `cwd` (default: the current folder) are the command's. `accel` is "kvm" or
    "tcg" (default: accelerator()). At `timeout` seconds qemu is killed and
    subprocess.TimeoutExpired is raised."""
    share_dir = os.path.abspath(share_dir)
    if any(c.isspace() for c in share_dir):  # it goes on the kernel's command line
        raise ValueError(f"the world's share cannot have spaces in its path: {share_dir!r}")
    accel = accel or accelerator()
    kernel_dir = kernel()
    world = os.path.join(share_dir, ".gamepad-world")
    shutil.rmtree(world, ignore_errors=True)
    os.makedirs(world)
    if env is None:
        env = {k: v for k, v in os.environ.items() if k not in WORLD_VARIABLES}
    with open(os.path.join(world, "job.json"), "w") as f:
        json.dump({"argv": list(argv), "env": dict(env),
                   "cwd": os.path.abspath(cwd or os.getcwd())}, f)
    with open(os.path.join(world, "initramfs"), "wb") as f:
        f.write(initramfs(kernel_dir))
    console = os.path.join(share_dir, "world-console.log")
    cmdline = f"console=ttyS0 quiet panic=-1 rdinit=/init duvarel.share={share_dir}"
    tree = []
    if any(TREE == d or TREE.startswith(d + "/") for d in WRITABLE):
        if any(c.isspace() for c in TREE):
            raise ValueError(f"the project's tree cannot have spaces in its path here: {TREE!r}")
        cmdline += f" duvarel.tree={TREE}"
        tree = ["-fsdev", f"local,id=tree,path={TREE},security_model=none,readonly=on,multidevs=remap",
                "-device", "virtio-9p-pci,fsdev=tree,mount_tag=tree"]
    qemu = [QEMU, "-nodefaults", "-no-user-config", "-no-reboot", "-display", "none",
            "-machine", f"pc,accel={accel}", "-cpu", "host" if accel == "kvm" else "max",
            "-smp", str(CPUS), "-m", str(MEMORY_MIB),
            "-kernel", os.path.join(kernel_dir, "vmlinuz"), "-initrd", os.path.join(world, "initramfs"),
            "-append", cmdline, "-serial", f"file:{console}",
            "-fsdev", "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=root,mount_tag=root",
            "-fsdev", f"local,id=share,path={share_dir},security_model=none,multidevs=remap",
            "-device", "virtio-9p-pci,fsdev=share,mount_tag=share", *tree]
    started = time.monotonic()
    with open(os.path.join(share_dir, "world-qemu.log"), "w") as qemu_log:
        # qemu ends with this process, also when the test itself is killed
        proc = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=qemu_log, stderr=qemu_log,
                                preexec_fn=_die_with_parent)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
    elapsed = time.monotonic() - started

    def read(name):
        try:
            with open(os.path.join(world, name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""
    status = read("status").strip()
    stdout, stderr = read("stdout"), read("stderr")
    if not status:
        with open(console, errors="replace") as f, open(os.path.join(share_dir, "world-qemu.log")) as q:
            stderr += (f"\ngamepad world: the command never ended ({accel}, {elapsed:.1f} s); qemu said "
                       f"{q.read()[-2000:]!r}; the console:\n{f.read()[-4000:]}")
    result = subprocess.CompletedProcess(list(argv), int(status) if status else 125, stdout, stderr)
    result.accel, result.seconds, result.timings = accel, elapsed, read("timings")
    return result


# ---- inside the world ----------------------------------------------------------------------------

# The kernel's input codes (linux/input-event-codes.h) of a standard gamepad.
EV_SYN, EV_KEY, EV_ABS = 0x00, 0x01, 0x03
BUTTONS = {
    "south": 0x130, "east": 0x131, "north": 0x133, "west": 0x134, "tl": 0x136, "tr": 0x137,
    "tl2": 0x138, "tr2": 0x139, "select": 0x13A, "start": 0x13B, "mode": 0x13C, "thumbl": 0x13D,
    "thumbr": 0x13E, "dpad_up": 0x220, "dpad_down": 0x221, "dpad_left": 0x222, "dpad_right": 0x223,
}
# name: (code, lowest, highest); move() takes -1..1 for the sticks, 0..1 for the triggers
AXES = {
    "x": (0x00, -32768, 32767), "y": (0x01, -32768, 32767), "rx": (0x03, -32768, 32767),
    "ry": (0x04, -32768, 32767), "z": (0x02, 0, 255), "rz": (0x05, 0, 255),
}
BUS_USB = 0x03


def _ioc(direction, number, size):
    return (direction << 30) | (size << 16) | (ord("U") << 8) | number


_IOW, _IOR = 1, 2
UI_DEV_CREATE = _ioc(0, 1, 0)
UI_DEV_DESTROY = _ioc(0, 2, 0)
UI_DEV_SETUP = _ioc(_IOW, 3, 92)  # struct uinput_setup: input_id, name[80], ff_effects_max
UI_ABS_SETUP = _ioc(_IOW, 4, 28)  # struct uinput_abs_setup: code, input_absinfo
UI_SET_EVBIT = _ioc(_IOW, 100, 4)
UI_SET_KEYBIT = _ioc(_IOW, 101, 4)
UI_SET_ABSBIT = _ioc(_IOW, 103, 4)


def UI_GET_SYSNAME(size):
    return _ioc(_IOR, 44, size)


class VirtualGamepad:
    """A gamepad made with uinput: what it does reaches evdev as a real pad's would."""

    def __init__(self, fd, event_node):
        self.fd = fd
        self.event_node = event_node  # /dev/input/eventN

    def _emit(self, kind, code, value):
        now = time.time()
        sec = int(now)
        os.write(self.fd, struct.pack("qqHHi", sec, int((now - sec) * 1e6), kind, code, value))

    def _sync(self):
        self._emit(EV_SYN, 0, 0)

    def press(self, button):
        self._emit(EV_KEY, BUTTONS[button], 1)
        self._sync()

    def release(self, button):
        self._emit(EV_KEY, BUTTONS[button], 0)
        self._sync()

    def tap(self, button, held=0.1):
        self.press(button)
        time.sleep(held)
        self.release(button)

    def move(self, axis, value):
        code, low, high = AXES[axis]
        if low < 0:  # a stick: -1..1 around its centre
            raw = round(value * high) if value >= 0 else round(-value * low)
        else:  # a trigger: 0..1
            raw = round(low + value * (high - low))
        self._emit(EV_ABS, code, max(low, min(high, raw)))
        self._sync()


def _udev_joystick(node, timeout):
    """Waits until udev has taken in the device node and called it a joystick (what the engine's
    gamepad library looks for)."""
    st = os.stat(node)
    data = f"/run/udev/data/c{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(data) as f:
                if "E:ID_INPUT_JOYSTICK=1" in f.read().split("\n"):
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    raise AssertionError(f"udev did not take {node} for a joystick within {timeout} s")


@contextlib.contextmanager
def virtual_gamepad(name="Duvarel Test Gamepad", vendor=0x1209, product=0xD0E1, version=1, timeout=30):
    """A gamepad (the buttons in BUTTONS, the sticks and triggers in AXES) on the world's USB bus,
    there until the block ends; it is yielded once udev has called it a joystick."""
    fd = os.open("/dev/uinput", os.O_WRONLY | os.O_NONBLOCK)
    try:
        fcntl.ioctl(fd, UI_SET_EVBIT, EV_KEY)
        for code in BUTTONS.values():
            fcntl.ioctl(fd, UI_SET_KEYBIT, code)
        fcntl.ioctl(fd, UI_SET_EVBIT, EV_ABS)
        for code, low, high in AXES.values():
            fcntl.ioctl(fd, UI_SET_ABSBIT, code)
            stick = low < 0
            # code, then value, minimum, maximum, fuzz, flat, resolution: sticks rest in the
            # middle with a little noise and dead zone, as real ones
            fcntl.ioctl(fd, UI_ABS_SETUP, struct.pack("Hxx6i", code, 0 if stick else low, low, high,
                                                      16 if stick else 0, 128 if stick else 0, 0))
        fcntl.ioctl(fd, UI_DEV_SETUP, struct.pack("HHHH80sI", BUS_USB, vendor, product, version, name.encode(), 0))
        fcntl.ioctl(fd, UI_DEV_CREATE)
        sysname = bytearray(64)
        fcntl.ioctl(fd, UI_GET_SYSNAME(len(sysname)), sysname)
        sysfs = "/sys/devices/virtual/input/" + sysname.split(b"\0")[0].decode()
        deadline = time.monotonic() + timeout
        while not (events := [e for e in os.listdir(sysfs) if e.startswith("event")]):
            if time.monotonic() > deadline:
                raise AssertionError(f"{sysfs} has no event device")
            time.sleep(0.05)
        node = "/dev/input/" + events[0]
        _udev_joystick(node, timeout)
        yield VirtualGamepad(fd, node)
    finally:
        try:
            fcntl.ioctl(fd, UI_DEV_DESTROY)
        except OSError:
            pass
        os.close(fd)


def _power_off():
    import ctypes
    os.sync()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.reboot(0x4321FEDC)  # RB_POWER_OFF


def _guest_main(share_dir):
    """The world's first process: udev, the command, its status, then power off."""
    world = os.path.join(share_dir, ".gamepad-world")
    marks = []
    t0 = time.monotonic()

    def mark(what):
        marks.append(f"{time.monotonic() - t0:.2f} {what}")
    try:
        with open(os.path.join(world, "job.json")) as f:
            job = json.load(f)
        os.makedirs(GUEST_HOME, exist_ok=True)
        os.environ["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin"
        udevd = subprocess.Popen(["/lib/systemd/systemd-udevd"], stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(world, "udevd.log"), "w"))
        subprocess.run(["udevadm", "trigger", "--action=add"], check=False)
        subprocess.run(["udevadm", "settle", "--timeout=30"], check=False)
        mark("udev settled")
        env = dict(job["env"], HOME=GUEST_HOME)
        with open(os.path.join(world, "stdout"), "w") as out, open(os.path.join(world, "stderr"), "w") as err:
            r = subprocess.run(job["argv"], env=env, cwd=job["cwd"], stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        mark("command ended")
        udevd.terminate()
        udevd.wait(10)
        with open(os.path.join(world, "timings"), "w") as f:
            f.write("\n".join(marks) + "\n")
        with open(os.path.join(world, "status"), "w") as f:
            f.write(str(r.returncode if r.returncode >= 0 else 128 - r.returncode))
    except BaseException as e:  # noqa: BLE001 - whatever it was, the world must still power off
        print(f"gamepad world: {e!r}", flush=True)
    finally:
        _power_off()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--guest"]:
        _guest_main(sys.argv[2])
    elif sys.argv[1:] == ["--fetch-kernel"]:
        print(kernel())
    else:
        sys.exit("usage: gamepad_world.py --fetch-kernel")
