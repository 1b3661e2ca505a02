// The baseline of the launch benchmark: the least a WebKitGTK application
// does to show a page. One top-level window of the main window's size with a
// web view in it, opening a local file, shown at once.
//
//   murla-bare-webview PAGE.html [SCRIPT.js RESULT.json]
//
// With SCRIPT.js, once the page has loaded the program runs that file's text
// in it as the body of an async function and writes the answer, as JSON, to
// RESULT.json (first written beside it, then renamed into place).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct PageScript {
  std::string body;
  std::string result_path;
};

void write_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* script = static_cast<PageScript*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string answer = "null";
  if (value) {
    gchar* json = jsc_value_to_json(value, 0);
    if (json) answer = json;
    g_free(json);
    g_object_unref(value);
  } else {
    std::fprintf(stderr, "page script failed: %s\n", error->message);
    g_error_free(error);
  }
  const std::string partial = script->result_path + ".partial";
  std::ofstream(partial) << answer << "\n";
  std::filesystem::rename(partial, script->result_path);
}

void run_script_when_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* script = static_cast<PageScript*>(data);
  webkit_web_view_call_async_javascript_function(view, script->body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 write_answer, script);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s PAGE.html [SCRIPT.js RESULT.json]\n", argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (!uri) {
    std::fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 768);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  PageScript script;
  if (argc == 4) {
    std::ifstream in(argv[2]);
    script.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    script.result_path = argv[3];
    g_signal_connect(view, "load-changed", G_CALLBACK(run_script_when_loaded), &script);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
