#!/usr/bin/python3
"""A stand-in for the desktop's portals on the session bus.

Owns org.freedesktop.portal.Desktop and serves, at
/org/freedesktop/portal/desktop, what the portals of GNOME 48 or KDE Plasma
answer a client that binds shortcuts (GlobalShortcuts) or controls the
keyboard (RemoteDesktop): CreateSession, BindShortcuts, SelectDevices and
Start each answered through the Response signal of its Request object, as
the portal names it from the caller's unique name and handle_token; the
RemoteDesktop's NotifyKeyboardKeysym and NotifyKeyboardKeycode; the
properties version (and AvailableDeviceTypes). The user's confirmation is
taken as given, and a RemoteDesktop session asked to persist gets a restore
token ("token-1", "token-2", ...). A test drives it through
org.murla.test.PortalStandin: Press(id) and Release(id) emit Activated and
Deactivated to the session that bound the shortcut;
SetRemoteDesktopAnswer(u) makes the next Starts answer that response (1: the
user refused); CloseRemoteDesktop() closes the started sessions as the
desktop would (the Session's Closed signal). Every request is appended, as a
JSON line, to the file given as the first argument; "ready" is printed once
the name is owned.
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
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.murla.test.PortalStandin">
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="Release"><arg type="s" name="id" direction="in"/></method>
    <method name="SetRemoteDesktopAnswer"><arg type="u" name="response" direction="in"/></method>
    <method name="CloseRemoteDesktop"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>
"""

log_path = sys.argv[1]
bound = {}  # shortcut id -> session path
sessions = {}  # session path -> registration id
started = set()  # RemoteDesktop sessions started with the keyboard
persisting = set()  # RemoteDesktop sessions asked to persist
remote_answer = [0]  # the response of the next Starts
tokens = [0]
loop = GLib.MainLoop()


def record(entry):
    with open(log_path, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def request_path(sender, token):
    return "%s/request/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"), token)


def respond(connection, path, results, response=0):
    def emit():
        connection.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (response, results)))
        return False
    GLib.idle_add(emit)


def forget_session(connection, path):
    for i in [i for i, s in bound.items() if s == path]:
        del bound[i]
    started.discard(path)
    persisting.discard(path)
    if path in sessions:
        connection.unregister_object(sessions.pop(path))


def on_session_call(connection, sender, path, interface, method, parameters, invocation):
    record({"method": "Session.Close", "session": path})
    forget_session(connection, path)
    invocation.return_value(None)


def on_remote_desktop(connection, sender, method, parameters, invocation):
    if method == "SelectDevices":
        session, options = parameters.unpack()
        handle = request_path(sender, options.get("handle_token", "t"))
        record({"method": method, "session": session,
                **{k: options[k] for k in ("types", "persist_mode", "restore_token") if k in options}})
        if options.get("persist_mode") == 2:
            persisting.add(session)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(connection, handle, {})
    elif method == "Start":
        session, _parent, options = parameters.unpack()
        handle = request_path(sender, options.get("handle_token", "t"))
        record({"method": method, "session": session})
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if remote_answer[0] != 0:
            respond(connection, handle, {}, remote_answer[0])
            return
        started.add(session)
        results = {"devices": GLib.Variant("u", 1)}
        if session in persisting:
            tokens[0] += 1
            results["restore_token"] = GLib.Variant("s", "token-%d" % tokens[0])
        respond(connection, handle, results)
    elif method in ("NotifyKeyboardKeysym", "NotifyKeyboardKeycode"):
        session, _options, key, state = parameters.unpack()
        if session not in started:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "session not started")
            return
        record({"method": method, "key": key, "state": state})
        invocation.return_value(None)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if interface == "org.freedesktop.portal.RemoteDesktop" and method != "CreateSession":
        on_remote_desktop(connection, sender, method, parameters, invocation)
    elif method == "CreateSession":
        options = parameters.unpack()[0]
        session = "%s/session/%s/%s" % (PATH, sender.lstrip(":").replace(".", "_"),
                                        options.get("session_handle_token", "s"))
        node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
        sessions[session] = connection.register_object(session, node.interfaces[0], on_session_call, None, None)
        handle = request_path(sender, options.get("handle_token", "t"))
        record({"method": method, "interface": interface})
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
    elif method == "SetRemoteDesktopAnswer":
        remote_answer[0] = parameters.unpack()[0]
        invocation.return_value(None)
    elif method == "CloseRemoteDesktop":
        for session in list(started):
            connection.emit_signal(None, session, "org.freedesktop.portal.Session", "Closed",
                                   GLib.Variant("(a{sv})", ({},)))
            forget_session(connection, session)
        record({"method": method})
        invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if interface == "org.freedesktop.portal.RemoteDesktop":
        return GLib.Variant("u", {"version": 2, "AvailableDeviceTypes": 7}[name])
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
