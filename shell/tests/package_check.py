#!/usr/bin/env python3
"""Checks that a Debian package of the client holds what it names: the program its desktop entry
starts, the web-process folder compiled into that program with the navigation and network
guards in it, and the media decoders the game's page needs among its dependencies.
A package made by cpack from any build tree must pass, whatever prefix the tree was configured with.

Usage: package_check.py <package.deb>
"""
import configparser
import os
import re
import subprocess
import sys
import tempfile


def main():
    deb = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        entries = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files if f.endswith(".desktop")]
        if len(entries) != 1:
            sys.exit(f"{deb}: expected one desktop entry, found {len(entries)}")
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(entries[0])
        program = entry["Desktop Entry"]["Exec"].split()[0]
        installed = root + program
        if not os.path.isfile(installed) or not os.access(installed, os.X_OK):
            sys.exit(f"{deb}: the desktop entry starts {program}, which the package does not install")
        with open(installed, "rb") as f:
            found = re.search(rb"(/[\x21-\x7e]*/duvarel/web-process)\0", f.read())
        if not found:
            sys.exit(f"{deb}: {program} names no web-process folder")
        folder = found.group(1).decode()
        for module in ("duvarel-navigation-guard.so", "libduvarel-network-guard.so"):
            if not os.path.isfile(os.path.join(root + folder, module)):
                sys.exit(f"{deb}: {program} loads {module} from {folder}, which the package does not hold")
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                             check=True).stdout
    names = {part.split()[0] for part in depends.replace("|", ",").split(",") if part.strip()}
    for decoders in ("gstreamer1.0-libav", "gstreamer1.0-plugins-bad"):
        if decoders not in names:
            sys.exit(f"{deb}: does not depend on {decoders} (the game's AAC, H.264 and AV1)")
    print(f"{os.path.basename(deb)}: {program}, {folder}")


if __name__ == "__main__":
    main()
