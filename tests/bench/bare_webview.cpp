// The floor of the benchmarks that set Murla against a bare WebKitGTK window:
// the least a WebKitGTK application does to show a page. One top-level window
// of the main window's size with a web view in it, shown at once, drawing on
// the CPU like Murla's windows.
//
//   murla-bare-webview [--serve DIR] [--echo] [--poll MS] [--capture] PAGE [SCRIPT.js RESULT.json]
//
// PAGE is a local file, or with --serve DIR a path inside DIR, which is then
// served at bare://app/ (so a built multi-page web UI with its module scripts
// loads as it does from Murla's own scheme, only without Murla's start-up and
// without its native side: the pages run in their browser preview). --echo
// registers the script message handler "bare", which answers every message at
// once with the envelope {"ok":true,"value":null}: the floor of a command's
// round trip (window.webkit.messageHandlers.bare.postMessage(text)).
// --poll MS (with --echo) makes the page send such a message every MS
// milliseconds, the next one only once the last has been answered, and read
// its answer as JSON: the floor of the overlay's trigger poll, which asks the
// native side every 120 ms whether a trigger is waiting.
// --capture (with --serve, a secure origin) makes the page capture the default
// microphone once it has loaded, the way the overlay's voice runtime does and
// with nothing else: the media stream into an audio context that plays
// nowhere, through an audio worklet that converts every 128-frame render
// quantum to 16 kHz signed 16-bit samples and posts them to the page in
// blocks of 20 ms, the page dropping each block. The floor of what a
// dictation's recording costs.
//
// With SCRIPT.js, once the page has loaded the program runs that file's text
// in it as the body of an async function and writes the answer, as JSON, to
// RESULT.json (first written beside it, then renamed into place).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

const char* content_type_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// Serves the files of one folder, nothing outside it.
void serve_folder(WebKitURISchemeRequest* request, gpointer data) {
  const auto& root = *static_cast<std::filesystem::path*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::filesystem::path file = root / std::filesystem::path(path ? path : "/").relative_path();
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(file, ec);
  const auto base = std::filesystem::weakly_canonical(root, ec);
  std::string body;
  if (!ec && resolved.string().rfind(base.string(), 0) == 0) {
    std::ifstream in(resolved, std::ios::binary);
    if (in) body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (body.empty()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), content_type_of(resolved));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Injected at document start: the bare form of a poll of the native side.
std::string poll_source(unsigned interval_ms) {
  return R"JS((() => {
  const channel = window.webkit.messageHandlers.bare;
  const message = JSON.stringify({ command: "take_pending_voice_trigger", args: {} });
  let running = false;
  setInterval(() => {
    if (running) return;
    running = true;
    channel.postMessage(message).then((reply) => {
      JSON.parse(reply);
      running = false;
    });
  }, )JS" +
         std::to_string(interval_ms) + ");\n})();\n";
}

// Injected at document start: the bare form of the overlay's capture.
constexpr const char* kCaptureSource = R"JS((() => {
  const processor = `
    class Floor extends AudioWorkletProcessor {
      constructor() {
        super();
        this.ratio = sampleRate / 16000;
        this.tail = new Float32Array(0);
        this.phase = 0;
        this.block = new Int16Array(320);
        this.filled = 0;
      }
      process(inputs) {
        const input = inputs[0] && inputs[0][0];
        if (!input || input.length === 0) return true;
        const merged = new Float32Array(this.tail.length + input.length);
        merged.set(this.tail, 0);
        merged.set(input, this.tail.length);
        const count = Math.floor((merged.length - this.phase) / this.ratio);
        for (let i = 0; i < count; i += 1) {
          const pos = this.phase + i * this.ratio;
          const at = Math.floor(pos);
          const a = merged[at];
          const b = merged[Math.min(at + 1, merged.length - 1)];
          const v = Math.max(-1, Math.min(1, a + (b - a) * (pos - at)));
          this.block[this.filled++] = Math.trunc(v < 0 ? v * 32768 : v * 32767);
          if (this.filled === 320) {
            this.port.postMessage({ pcm: this.block.buffer }, [this.block.buffer]);
            this.block = new Int16Array(320);
            this.filled = 0;
          }
        }
        const consumed = this.phase + count * this.ratio;
        this.phase = consumed - Math.floor(consumed);
        this.tail = merged.slice(Math.floor(consumed));
        return true;
      }
    }
    registerProcessor("floor", Floor);`;
  window.addEventListener("load", async () => {
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
    let context;
    try {
      context = new AudioContext({ latencyHint: "interactive", sinkId: { type: "none" } });
    } catch {
      context = new AudioContext({ latencyHint: "interactive" });
    }
    const source = context.createMediaStreamSource(stream);
    const url = URL.createObjectURL(new Blob([processor], { type: "application/javascript" }));
    await context.audioWorklet.addModule(url);
    const node = new AudioWorkletNode(context, "floor", { numberOfInputs: 1, numberOfOutputs: 0 });
    node.port.onmessage = () => {};
    source.connect(node);
    if (context.state === "suspended") await context.resume();
  });
})();
)JS";

gboolean allow_microphone(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

gboolean echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":null})");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--serve DIR] [--echo] [--poll MS] [--capture] PAGE [SCRIPT.js RESULT.json]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path served;
  bool with_echo = false;
  bool capture = false;
  unsigned poll_ms = 0;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serve" && i + 1 < argc) {
      served = argv[++i];
    } else if (arg == "--echo") {
      with_echo = true;
    } else if (arg == "--capture") {
      capture = true;
    } else if (arg == "--poll" && i + 1 < argc) {
      poll_ms = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      rest.push_back(arg);
    }
  }
  if ((rest.size() != 1 && rest.size() != 3) || (poll_ms > 0 && !with_echo) || (capture && served.empty())) {
    return usage(argv[0]);
  }
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  std::string uri;
  if (!served.empty()) {
    webkit_web_context_register_uri_scheme(context, "bare", &serve_folder, &served, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    uri = "bare://app/" + rest[0];
  } else {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(rest[0].c_str(), nullptr, &error);
    if (!file_uri) {
      std::fprintf(stderr, "%s\n", error->message);
      g_error_free(error);
      return 2;
    }
    uri = file_uri;
    g_free(file_uri);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (with_echo) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(echo), nullptr);
  }
  if (capture) {
    WebKitUserScript* script = webkit_user_script_new(kCaptureSource, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (poll_ms > 0) {
    const std::string source = poll_source(poll_ms);
    WebKitUserScript* poll = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, poll);
    webkit_user_script_unref(poll);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 768);
  // Drawn on the CPU, as Murla's windows are: through GL a machine without a
  // usable GPU renders in software, at a cost in processor time and memory
  // that is not the page's.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (capture) webkit_settings_set_enable_media_stream(settings, TRUE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (capture) g_signal_connect(view, "permission-request", G_CALLBACK(allow_microphone), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  PageScript script;
  if (rest.size() == 3) {
    std::ifstream in(rest[1]);
    script.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    script.result_path = rest[2];
    g_signal_connect(view, "load-changed", G_CALLBACK(run_script_when_loaded), &script);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
