"""A small session manager on the test world's session bus that records what programs ask of it:
one line per Inhibit (its reason and flags, and the cookie given) and per Uninhibit (the cookie).
Usage: session_manager.py RECORD-FILE (it writes "ready" as the first line once it owns its name)."""
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.gnome.SessionManager">
  <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="o" direction="out"/></method>
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Uninhibit"><arg type="u" direction="in"/></method>
  <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
</interface></node>"""

record = open(sys.argv[1], "a", buffering=1)
held = {}


def call(connection, sender, path, interface, method, args, invocation):
    if method == "RegisterClient":
        invocation.return_value(GLib.Variant("(o)", ("/org/gnome/SessionManager/Client1",)))
    elif method == "Inhibit":
        cookie = len(held) + 1
        held[cookie] = args[3]
        record.write(f"Inhibit {cookie} {args[3]} {args[2]}\n")
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "Uninhibit":
        held.pop(args[0], None)
        record.write(f"Uninhibit {args[0]}\n")
        invocation.return_value(None)
    else:
        invocation.return_value(GLib.Variant("(b)", (any(f & args[0] for f in held.values()),)))


def acquired(connection, name):
    record.write("ready\n")


def bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/org/gnome/SessionManager", info, call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE, bus, acquired,
                 lambda *a: sys.exit(1))
GLib.MainLoop().run()
