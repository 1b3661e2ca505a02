#!/usr/bin/python3
"""A dialog read and answered over the accessibility bus, as a user would.

  dialog.py press BUTTON     presses the push button named BUTTON of any
                             application (waits up to 30 s for it)
  dialog.py text PROGRAM     prints the texts of the dialog that the program
                             (its accessible name, e.g. "murla") shows, one
                             a line, its labels and then its buttons as
                             "[NAME]" (waits up to 30 s for the dialog)

Exits 1 when what it waits for does not come.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMIT_SECONDS = 30


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    try:
        for i in range(node.get_child_count()):
            yield from walk(node.get_child_at_index(i), depth + 1)
    except Exception:
        return


def windows(program=None):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(i)
        if application is None or (program is not None and application.get_name() != program):
            continue
        for j in range(application.get_child_count()):
            yield application.get_child_at_index(j)


def find(match, program=None):
    deadline = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < deadline:
        for window in windows(program):
            try:
                found = match(window)
            except Exception:
                found = None
            if found is not None:
                return found
        time.sleep(0.1)
    return None


def press(name):
    def button_in(window):
        for node in walk(window):
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
                return node
        return None

    button = find(button_in)
    if button is None:
        return 1
    Atspi.Action.do_action(button, 0)
    return 0


def text(program):
    dialog_roles = (Atspi.Role.ALERT, Atspi.Role.DIALOG)
    window = find(lambda window: window if window.get_role() in dialog_roles else None, program)
    if window is None:
        return 1
    labels, buttons = [], []
    for node in walk(window):
        role = node.get_role()
        if role == Atspi.Role.LABEL:
            labels.append(Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)))
        elif role == Atspi.Role.PUSH_BUTTON:
            buttons.append("[%s]" % node.get_name())
    print("\n".join(labels + buttons))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("press", "text"):
        sys.exit(__doc__)
    sys.exit(press(sys.argv[2]) if sys.argv[1] == "press" else text(sys.argv[2]))
