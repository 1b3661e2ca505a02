#!/usr/bin/python3
"""A stand-in for the desktop's GlobalShortcuts portal on the session bus.

Owns org.freedesktop.portal.Desktop and serves, at
/org/freedesktop/portal/desktop, what a portal of GNOME 48 or KDE Plasma
answers a client that binds shortcuts: CreateSession and BindShortcuts (each
answered through the Response signal of its Request object, as the portal
names it from the caller's unique name and handle_token) and the property
version. The user's confirmation is taken as given. A test presses and lets
go of a bound shortcut with the methods Press(id) and Release(id) of
org.murla.test.PortalStandin, which emit Activated and Deactivated to the
session that bound it. Every request is appended, as a JSON line, to the
file given as the first argument; "ready" is printed once the name is owned.
"""
import json
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.murla.test.PortalStandin">
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="Release"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""

log_path = sys.argv[1]
bound = {}  # shortcut id -> session path
sessions = {}  # session path -> registration id
loop = GLib.MainLoop()


def record(entry):
    with open(log_path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def request_path(sender, token):
    return "%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)


def respond(connection, path, results):
    def emit():
        connection.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (0, results)))
        return False
    GLib.idle_add(emit)


def on_session_call(connection, sender, path, interface, method, parameters, invocation):
    record({"method": "Session.Close", "session": path})
    bound_ids = [i for i, s in bound.items() if s == path]
    for i in bound_ids:
        del bound[i]
    if path in sessions:
        connection.unregister_object(sessions.pop(path))
    invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "CreateSession":
        options = parameters.unpack()[0]
        session = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"),
                                        options.get("session_handle_token", "s"))
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        sessions[session] = connection.register_object(session, node.interfaces[0], on_session_call, None, None)
        handle = request_path(sender, options.get("handle_token", "t"))
        record({"method": method})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(connection, handle, {"session_handle": GLib.Variant("s", session)})
    elif method == "BindShortcuts":
        session, shortcuts, _parent, options = parameters.unpack()
        handle = request_path(sender, options.get("handle_token", "t"))
        for shortcut_id, properties in shortcuts:
            bound[shortcut_id] = session
        record({"method": method, "shortcuts": [[i, p] for i, p in shortcuts]})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        answer = [(i, {"description": GLib.Variant("s", p.get("description", "")),
                       "trigger_description": GLib.Variant("s", p.get("preferred_trigger", ""))})
                  for i, p in shortcuts]
        respond(connection, handle, {"shortcuts": GLib.Variant("a(sa{sv})", answer)})
    elif method in ("Press", "Release"):
        shortcut_id = parameters.unpack()[0]
        session = bound.get(shortcut_id)
        if session is None:
            invocation.return_dbus_error("org.murla.test.NotBound", shortcut_id)
            return
        signal = "Activated" if method == "Press" else "Deactivated"
        connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                               GLib.Variant("(osta{sv})", (session, shortcut_id, GLib.get_monotonic_time() // 1000, {})))
        record({"method": method, "id": shortcut_id})
        invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1) if name == "version" else None


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, on_get_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("the portal's name is taken", file=sys.stderr, flush=True)
    loop.quit()


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
loop.run()
