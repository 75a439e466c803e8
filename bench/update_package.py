#!/usr/bin/env python3
"""A 256 MiB package: signature check next to `minisign -V` (same file and signature), download
next to curl from the same local server, and the peak memory of download plus check next to the
package's size.

Usage: bench/update_package.py [MiB]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from common import harness, median

MIB = int(sys.argv[1]) if len(sys.argv) > 1 else 256


def timed(args, env=None):
    t = time.perf_counter()
    r = subprocess.run(args, capture_output=True, text=True, env=env)
    return (time.perf_counter() - t) * 1000, r


def main():
    fixture = os.environ["DUVAREL_FIXTURE"]
    tool = os.environ["DUVAREL_RELEASE"]
    work = tempfile.mkdtemp(prefix="duvarel-bench-")
    try:
        pkg = os.path.join(work, "Duvarel.exe")
        with open(pkg, "wb") as f:
            f.write(b"MZ")
            f.write(os.urandom(MIB * 1024 * 1024 - 2))
        subprocess.run(["minisign", "-S", "-s", f"{fixture}/minisign.key", "-m", pkg, "-t", "version:1.2.0"],
                       check=True, capture_output=True)
        sig = pkg + ".minisig"
        pub = f"{fixture}/minisign.pub"
        ours = [timed([tool, "verify", pkg, sig, "--version", "1.2.0"])[0] for _ in range(5)]
        theirs = [timed(["minisign", "-V", "-p", pub, "-m", pkg])[0] for _ in range(5)]
        print(f"signature check ({MIB} MiB): duvarel-release verify {median(ours):7.1f} ms   "
              f"minisign -V {median(theirs):7.1f} ms   ratio {median(ours) / median(theirs):.2f}")

        with open(pkg, "rb") as f:
            body = f.read()
        server = harness.Server(48445, {"/Duvarel.exe": (200, {"Content-Type": "application/octet-stream"}, body)}).start()
        url = "https://localhost:48445/Duvarel.exe"
        ca = f"{fixture}/ca.pem"
        curl = [timed(["curl", "-sS", "--cacert", ca, "-o", "/dev/null", url])[0] for _ in range(5)]
        ours = [timed([tool, "download", url, "--cacert", ca])[0] for _ in range(5)]
        print(f"download ({MIB} MiB, to a file): duvarel-release download {median(ours):7.1f} ms   "
              f"curl to /dev/null {median(curl):7.1f} ms   ratio {median(ours) / median(curl):.2f}")
        env = {**os.environ, "TMPDIR": work}
        installs = []
        for _ in range(3):
            # each run under /usr/bin/time, so the peak is that run's own
            ms, r = timed(["/usr/bin/time", "-f", "peak %M", tool, "install", url, sig, "--version", "1.2.0",
                           "--cacert", ca], env=env)
            peak = int(r.stderr.strip().splitlines()[-1].split()[-1])
            installs.append((ms, r.stdout.strip().splitlines()[-1], peak))
        # a Windows installer is refused here, so the run ends after download, check and write
        print(f"download+check+write+clean-up ({MIB} MiB): duvarel-release install "
              f"{median([i[0] for i in installs]):7.1f} ms   (last line: {installs[-1][1]})")
        print(f"peak memory of download+check: {installs[-1][2] / 1024:7.1f} MiB for a {MIB} MiB package "
              f"(ratio {installs[-1][2] / 1024 / MIB:.2f})")
        server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
