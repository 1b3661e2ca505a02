// A small GTK 3 program that other applications' text goes into in the
// desktop tests: one window with one focused text entry.
//
//   murla-text-target [--password] [--plain] [--app-id ID] [--text-file PATH]
//
// --password makes the entry a password entry. Without --plain the program
// is a GtkApplication with the application id ID (default
// "org.murla.TextTarget"); with --plain it is a bare GTK program whose
// WM_CLASS class is "MurlaPlainTarget". With --text-file the entry's text is
// written to PATH (through a temporary name) whenever it changes, so a test
// can read back what was inserted, and "text T" is printed with the
// wall-clock time T (ms since the epoch) of the change. The program prints
// "ready" once its entry has the keyboard focus, and "button X Y" (root
// coordinates) for every pointer button pressed in its window, so a test can
// tell where a click landed.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Options {
  bool password = false;
  bool plain = false;
  std::string app_id = "org.murla.TextTarget";
  std::string text_file;
};

Options options;

void write_text(GtkEditable* entry, gpointer) {
  if (options.text_file.empty()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::printf("text %lld\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
  std::fflush(stdout);
  const std::string partial = options.text_file + ".partial";
  if (std::FILE* file = std::fopen(partial.c_str(), "we")) {
    const gchar* text = gtk_entry_get_text(GTK_ENTRY(entry));
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
    std::rename(partial.c_str(), options.text_file.c_str());
  }
}

gboolean report_focus(GtkWidget*, GdkEvent*, gpointer) {
  static bool reported = false;
  if (!reported) {
    reported = true;
    std::puts("ready");
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean report_button(GtkWidget*, GdkEventButton* event, gpointer) {
  std::printf("button %d %d\n", static_cast<int>(event->x_root), static_cast<int>(event->y_root));
  std::fflush(stdout);
  return FALSE;
}

GtkWidget* build_window(GtkWidget* window) {
  gtk_window_set_title(GTK_WINDOW(window), "Murla text target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 120);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(entry), !options.password);
  if (options.password) gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(write_text), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(report_focus), nullptr);
  g_signal_connect(entry, "button-press-event", G_CALLBACK(report_button), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

void activate(GtkApplication* app, gpointer) { build_window(gtk_application_window_new(app)); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password") {
      options.password = true;
    } else if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--app-id" && i + 1 < argc) {
      options.app_id = argv[++i];
    } else if (arg == "--text-file" && i + 1 < argc) {
      options.text_file = argv[++i];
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
    gtk_main();
    return 0;
  }
  GtkApplication* app = gtk_application_new(options.app_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  const int status = g_application_run(G_APPLICATION(app), 1, argv);
  g_object_unref(app);
  return status;
}
