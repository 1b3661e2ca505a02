// A small GTK 3 program that other applications' text goes into in the
// desktop tests: one window with one focused text entry.
//
//   murla-text-target [--password] [--plain] [--app-id ID] [--text-file PATH]
//                     [--text TEXT] [--caret N | --select START END]
//                     [--password-below PATH] [--second-window PATH]
//                     [--churn SECONDS]
//
// --password makes the entry a password entry. Without --plain the program
// is a GtkApplication with the application id ID (default
// "org.murla.TextTarget"); with --plain it is a bare GTK program whose
// WM_CLASS class is "MurlaPlainTarget". With --text-file the entry's text is
// written to PATH (through a temporary name) whenever it changes, and its
// caret and selection to PATH.caret as "CURSOR BOUND" (characters), so a
// test can read back what was inserted and where the caret was left; each
// change also prints "text T" with its wall-clock time T (ms since the epoch).
// --text starts the entry with TEXT, the caret at N (--caret) or with the
// characters START to END selected (--select).
// --password-below adds a password entry under the first one, its text
// written to PATH: Tab moves the focus there.
// --second-window opens a second window of the same program, with an entry
// whose text goes to PATH; it opens last and so has the focus.
// --churn SECONDS (with --plain) maps and destroys a small window over and
// over for SECONDS, so that windows come and go, then prints "churned N"
// (the number of windows) and runs on.
//
// The program prints "ready" once the first entry has the keyboard focus
// (and its caret is placed),
// "focus NAME" whenever an entry gets it ("main", "password", "second"), and
// "button X Y" (root coordinates) for every pointer button pressed in its
// window, so a test can tell where a click landed.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  bool password = false;
  bool plain = false;
  std::string app_id = "org.murla.TextTarget";
  std::string text_file;
  std::string text;
  int caret = -1;
  int select_start = -1;
  int select_end = -1;
  std::string password_file;
  std::string second_file;
  double churn_seconds = 0;
};

Options options;

void write_file(const std::string& path, const std::string& content) {
  const std::string partial = path + ".partial";
  if (std::FILE* file = std::fopen(partial.c_str(), "we")) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    std::rename(partial.c_str(), path.c_str());
  }
}

// Each entry carries the path its text goes to.
const std::string* path_of(GtkWidget* entry) {
  return static_cast<const std::string*>(g_object_get_data(G_OBJECT(entry), "murla-text-file"));
}

void write_caret(GtkWidget* entry) {
  const std::string* path = path_of(entry);
  if (path == nullptr || path->empty()) return;
  int start = 0;
  int end = 0;
  const int cursor = gtk_editable_get_position(GTK_EDITABLE(entry));
  const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end) != FALSE;
  const int bound = !selected ? cursor : (start == cursor ? end : start);
  write_file(*path + ".caret", std::to_string(cursor) + " " + std::to_string(bound));
}

void write_text(GtkEditable* entry, gpointer) {
  const std::string* path = path_of(GTK_WIDGET(entry));
  if (path == nullptr || path->empty()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("text %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  std::fflush(stdout);
  write_file(*path, gtk_entry_get_text(GTK_ENTRY(entry)));
  write_caret(GTK_WIDGET(entry));
}

void caret_moved(GObject* entry, GParamSpec*, gpointer) { write_caret(GTK_WIDGET(entry)); }

// Where the caret and selection go once the entry has the focus (grabbing
// the focus selects the whole text of an entry); then the program is ready.
gboolean place_caret(gpointer data) {
  GtkEditable* entry = GTK_EDITABLE(data);
  if (options.select_start >= 0) {
    gtk_editable_select_region(entry, options.select_start, options.select_end);
  } else {
    gtk_editable_set_position(entry, options.caret >= 0 ? options.caret : -1);
  }
  write_caret(GTK_WIDGET(entry));
  std::puts("ready");
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean report_focus(GtkWidget* entry, GdkEvent*, gpointer) {
  static bool placed = false;
  if (!placed && std::strcmp(gtk_widget_get_name(entry), "main") == 0) {
    placed = true;
    g_idle_add(place_caret, entry);
  }
  std::printf("focus %s\n", gtk_widget_get_name(entry));
  std::fflush(stdout);
  return FALSE;
}

gboolean report_button(GtkWidget*, GdkEventButton* event, gpointer) {
  std::printf("button %d %d\n", static_cast<int>(event->x_root), static_cast<int>(event->y_root));
  std::fflush(stdout);
  return FALSE;
}

GtkWidget* make_entry(const char* name, const std::string& path, bool password) {
  GtkWidget* entry = gtk_entry_new();
  gtk_widget_set_name(entry, name);
  gtk_entry_set_visibility(GTK_ENTRY(entry), !password);
  if (password) gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  g_object_set_data_full(G_OBJECT(entry), "murla-text-file", new std::string(path),
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  g_signal_connect(entry, "changed", G_CALLBACK(write_text), nullptr);
  g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(caret_moved), nullptr);
  g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(caret_moved), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(report_focus), nullptr);
  g_signal_connect(entry, "button-press-event", G_CALLBACK(report_button), nullptr);
  return entry;
}

void show_window(GtkWidget* window, const char* title, GtkWidget* content, GtkWidget* focus) {
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 120);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(focus);
  gtk_window_present(GTK_WINDOW(window));
}

GtkWidget* build_window(GtkWidget* window) {
  GtkWidget* entry = make_entry("main", options.text_file, options.password);
  gtk_entry_set_text(GTK_ENTRY(entry), options.text.c_str());
  GtkWidget* content = entry;
  if (!options.password_file.empty()) {
    content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(content), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), make_entry("password", options.password_file, true), FALSE, FALSE, 0);
  }
  show_window(window, "Murla text target", content, entry);
  return window;
}

void build_second_window(GtkWidget* window) {
  GtkWidget* entry = make_entry("second", options.second_file, false);
  show_window(window, "Murla text target 2", entry, entry);
}

void activate(GtkApplication* app, gpointer) {
  build_window(gtk_application_window_new(app));
  if (!options.second_file.empty()) build_second_window(gtk_application_window_new(app));
}

// Each turn maps a new window and then destroys the one of the turn before,
// so a window lives about two milliseconds, until the churn's time is over.
gboolean churn_a_window(gpointer) {
  static GtkWidget* previous = nullptr;
  static long churned = 0;
  static const gint64 end = g_get_monotonic_time() + static_cast<gint64>(options.churn_seconds * G_USEC_PER_SEC);
  GtkWidget* window = nullptr;
  if (g_get_monotonic_time() < end) {
    window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(window), 8, 8);
    gtk_widget_show(window);
    ++churned;
  }
  if (previous != nullptr) gtk_widget_destroy(previous);
  previous = window;
  gdk_display_flush(gdk_display_get_default());
  if (window != nullptr) return G_SOURCE_CONTINUE;
  std::printf("churned %ld\n", churned);
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--password") {
      options.password = true;
    } else if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--app-id" && has_value) {
      options.app_id = argv[++i];
    } else if (arg == "--text-file" && has_value) {
      options.text_file = argv[++i];
    } else if (arg == "--text" && has_value) {
      options.text = argv[++i];
    } else if (arg == "--caret" && has_value) {
      options.caret = std::atoi(argv[++i]);
    } else if (arg == "--select" && i + 2 < argc) {
      options.select_start = std::atoi(argv[++i]);
      options.select_end = std::atoi(argv[++i]);
    } else if (arg == "--password-below" && has_value) {
      options.password_file = argv[++i];
    } else if (arg == "--second-window" && has_value) {
      options.second_file = argv[++i];
    } else if (arg == "--churn" && has_value) {
      options.churn_seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 2;
    }
  }
  if (options.plain) {
    gtk_init(nullptr, nullptr);
    gdk_set_program_class("MurlaPlainTarget");
    GtkWidget* window = build_window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (!options.second_file.empty()) build_second_window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (options.churn_seconds > 0) g_timeout_add(2, churn_a_window, nullptr);
    gtk_main();
    return 0;
  }
  GtkApplication* app = gtk_application_new(options.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
