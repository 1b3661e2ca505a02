#!/usr/bin/python3
"""What the accessibility bus shows of an application's windows, as JSON.

  accessible_tree.py APPLICATION

prints one object per window of the application (its accessible name, e.g.
"murla-desktop-probe"): {"role", "name", "children"}, with "id" and "tag"
for a web page's elements (their id attribute and their element's name)
and "focusable": true for what takes the keyboard focus. A screen reader
reads the same names and roles. Prints [] when the application is not on
the bus.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def children(element):
    return [child for child in (element.get_child_at_index(i) for i in range(element.get_child_count())) if child]


def described(element, depth=0):
    out = {"role": element.get_role_name(), "name": element.get_name()}
    try:
        attributes = element.get_attributes() or {}
    except Exception:
        attributes = {}
    for key in ("id", "tag"):
        if attributes.get(key):
            out[key] = attributes[key]
    if element.get_state_set().contains(Atspi.StateType.FOCUSABLE):
        out["focusable"] = True
    below = children(element) if depth < MAX_DEPTH else []
    if below:
        out["children"] = [described(child, depth + 1) for child in below]
    return out


windows = []
for application in children(Atspi.get_desktop(0)):
    if application.get_name() == sys.argv[1]:
        windows.extend(described(window) for window in children(application))
print(json.dumps(windows, ensure_ascii=False))
