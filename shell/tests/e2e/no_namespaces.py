#!/usr/bin/env python3
"""Runs a command as an ordinary user (uid and gid 1000) in a user namespace of its own where no
further user namespace can be made (user.max_user_namespaces = 0 there only; the machine's own
setting is untouched), as in containers that forbid them. Needs root.

Usage: no_namespaces.py COMMAND [ARGS...]"""
import ctypes
import os
import signal
import sys

CLONE_NEWUSER = 0x10000000
PR_SET_PDEATHSIG = 1
UID = 1000

libc = ctypes.CDLL(None, use_errno=True)
ready_r, ready_w = os.pipe()
mapped_r, mapped_w = os.pipe()
pid = os.fork()
if pid == 0:
    if libc.unshare(CLONE_NEWUSER) != 0:
        sys.exit(f"unshare: {os.strerror(ctypes.get_errno())}")
    os.write(ready_w, b"1")
    os.read(mapped_r, 1)  # the parent has written the maps
    with open("/proc/sys/user/max_user_namespaces", "w") as f:
        f.write("0")
    os.setgroups([])
    os.setgid(UID)
    os.setuid(UID)  # an ordinary user: no capabilities left
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)  # ends with this wrapper (set after the uid change)
    os.execvp(sys.argv[1], sys.argv[1:])
os.read(ready_r, 1)
for name in ("uid_map", "gid_map"):
    with open(f"/proc/{pid}/{name}", "w") as f:
        f.write("0 0 65536\n")
os.write(mapped_w, b"1")
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
