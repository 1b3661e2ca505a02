#!/usr/bin/python3
"""The session keyring's login collection locked and unlocked, as the
desktop's screen lock and its unlock do.

  keyring.py lock       locks the login collection
  keyring.py unlock     unlocks it with the password read from standard
                        input (gnome-keyring's own master-password unlock)
  keyring.py locked     prints true or false
"""
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args, reply):
    return bus.call_sync(SERVICE, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def lock():
    call(ROOT, "org.freedesktop.Secret.Service", "Lock", GLib.Variant("(ao)", ([LOGIN],)), "(aoo)")


def unlock(password):
    # The secret travels in a "plain" session of this connection.
    _, session = call(ROOT, "org.freedesktop.Secret.Service", "OpenSession",
                      GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
    secret = (session, b"", password, "text/plain")
    call(ROOT, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
         GLib.Variant("(o(oayays))", (LOGIN, secret)), "()")


def locked():
    (value,) = call(LOGIN, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")), "(v)")
    print("true" if value else "false")


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) == 2 else ""
    if command == "lock":
        lock()
    elif command == "unlock":
        unlock(sys.stdin.buffer.read())
    elif command == "locked":
        locked()
    else:
        sys.exit(__doc__)
