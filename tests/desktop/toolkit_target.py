# A window of one toolkit that the insertion tests put text into: a text
# field, a password field and a read-only text view (GTK 3, GTK 4, Qt 5), or
# a terminal (VTE, pasting with Control+Shift+V as the terminal emulators
# built on it do) whose shell writes what it receives to a file.
#
#   /usr/bin/python3 toolkit_target.py gtk3|gtk4|qt5 APP_ID
#   /usr/bin/python3 toolkit_target.py vte PROGRAM_NAME BYTES_FILE
#
# APP_ID names the program (GTK's application id, Qt's application name); a
# terminal's WM_CLASS is PROGRAM_NAME, the terminal emulator it stands for.
# Prints "ready" once the window is shown with the focus in the text field
# (the terminal). The fields' program then takes commands on standard input,
# one a line:
#   focus NAME   puts the focus in "text", "password" or "view" and prints
#                "focused NAME" once it is there
#   values       prints {"text": ..., "password": ..., "view": ...}, what the
#                three hold
# GTK 4 and Qt join the accessibility bus when the desktop's accessibility
# switch is on as they start; GTK 3 needs the accessibility bridge
# (GTK_MODULES=gail:atk-bridge).
import json
import sys

TOOLKIT = sys.argv[1]
VIEW_TEXT = "read only"


def say(line):
    print(line, flush=True)


def gtk_target(version):
    import gi

    gi.require_version("Gtk", version)
    from gi.repository import GLib, Gtk

    gtk4 = version == "4.0"
    app = Gtk.Application(application_id=sys.argv[2])
    fields = {}

    def text_of(name):
        widget = fields[name]
        if name == "view":
            buffer = widget.get_buffer()
            return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        return widget.get_text()

    def focus_is_in(name):
        if not gtk4:
            return fields[name].has_focus()
        focus = fields[name].get_root().get_focus()
        while focus is not None:
            if focus is fields[name]:
                return True
            focus = focus.get_parent()
        return False

    def when_focused(name, then):
        def check():
            if not focus_is_in(name):
                return True
            then()
            return False

        GLib.timeout_add(50, check)

    def command(line):
        words = line.split()
        if words[:1] == ["focus"] and words[1:2] and words[1] in fields:
            fields[words[1]].grab_focus()
            when_focused(words[1], lambda: say("focused " + words[1]))
        elif words == ["values"]:
            say(json.dumps({name: text_of(name) for name in fields}, ensure_ascii=False))

    def read_command(source, *_):
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return False
        command(line)
        return True

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title="Murla toolkit target")
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
        fields["text"] = Gtk.Entry()
        fields["password"] = Gtk.PasswordEntry() if gtk4 else Gtk.Entry(visibility=False)
        if not gtk4:
            fields["password"].set_input_purpose(Gtk.InputPurpose.PASSWORD)
        fields["view"] = Gtk.TextView(editable=False)
        fields["view"].get_buffer().set_text(VIEW_TEXT)
        for widget in fields.values():
            box.append(widget) if gtk4 else box.pack_start(widget, False, False, 0)
        if gtk4:
            window.set_child(box)
        else:
            window.add(box)
            window.show_all()
        window.set_default_size(480, 200)
        window.present()
        fields["text"].grab_focus()
        when_focused("text", lambda: say("ready"))
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, read_command)

    app.connect("activate", activate)
    app.run([])


def qt_target():
    from PyQt5.QtCore import QSocketNotifier, QTimer
    from PyQt5.QtWidgets import QApplication, QLineEdit, QPlainTextEdit, QVBoxLayout, QWidget

    app = QApplication([sys.argv[0]])
    app.setApplicationName(sys.argv[2])
    window = QWidget()
    window.setWindowTitle("Murla toolkit target")
    layout = QVBoxLayout(window)
    fields = {"text": QLineEdit(), "password": QLineEdit(), "view": QPlainTextEdit(VIEW_TEXT)}
    fields["password"].setEchoMode(QLineEdit.Password)
    fields["view"].setReadOnly(True)
    for widget in fields.values():
        layout.addWidget(widget)
    window.resize(480, 200)
    window.show()
    window.activateWindow()

    def text_of(name):
        widget = fields[name]
        return widget.toPlainText() if name == "view" else widget.text()

    def when_focused(name, then):
        def check():
            if app.focusWidget() is fields[name]:
                then()
            else:
                QTimer.singleShot(50, check)

        check()

    def read_command():
        line = sys.stdin.readline()
        if not line:
            app.quit()
            return
        words = line.split()
        if words[:1] == ["focus"] and words[1:2] and words[1] in fields:
            fields[words[1]].setFocus()
            when_focused(words[1], lambda: say("focused " + words[1]))
        elif words == ["values"]:
            say(json.dumps({name: text_of(name) for name in fields}, ensure_ascii=False))

    notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
    notifier.activated.connect(read_command)
    fields["text"].setFocus()
    when_focused("text", lambda: say("ready"))
    app.exec_()


def terminal_target():
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    gi.require_version("Vte", "2.91")
    from gi.repository import Gdk, GLib, Gtk, Vte

    GLib.set_prgname(sys.argv[2])
    Gdk.set_program_class(sys.argv[2])
    bytes_file = sys.argv[3]
    window = Gtk.Window(title="Murla terminal target")
    terminal = Vte.Terminal()
    window.add(terminal)
    window.set_default_size(480, 200)
    window.connect("destroy", Gtk.main_quit)
    # A raw terminal without echo: the file holds exactly the bytes received.
    shell = f"stty raw -echo; exec cat > '{bytes_file}'"
    # The terminal emulators built on VTE bind their paste to Control+Shift+V;
    # the widget itself takes every key as input.
    accelerators = Gtk.AccelGroup()
    accelerators.connect(Gdk.KEY_V, Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK, 0,
                         lambda *_: terminal.paste_clipboard() or True)
    window.add_accel_group(accelerators)
    terminal.spawn_async(
        Vte.PtyFlags.DEFAULT, None, ["/bin/sh", "-c", shell], None, GLib.SpawnFlags.DEFAULT, None, None, -1, None,
        lambda *_: None)

    def ready():
        if not terminal.has_focus():
            return True
        say("ready")
        return False

    window.show_all()
    terminal.grab_focus()
    GLib.timeout_add(50, ready)
    Gtk.main()


if TOOLKIT == "gtk3":
    gtk_target("3.0")
elif TOOLKIT == "gtk4":
    gtk_target("4.0")
elif TOOLKIT == "qt5":
    qt_target()
elif TOOLKIT == "vte":
    terminal_target()
else:
    sys.exit("usage: toolkit_target.py gtk3|gtk4|qt5 APP_ID | vte PROGRAM_NAME BYTES_FILE")
