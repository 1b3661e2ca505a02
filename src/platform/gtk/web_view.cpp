#include "platform/gtk/web_view.h"

#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/text.h"
#include "platform/assets/asset_server.h"
#include "platform/gtk/main_thread_handles.h"
#include "platform/gtk/null_answers.h"
#include "platform/media_permission.h"
#include "platform/origin.h"
#include "platform/script_interface.h"

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";

using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, glib::ReleaseWith<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, glib::ReleaseWith<webkit_user_script_unref>>;
using FeatureListPtr = std::unique_ptr<WebKitFeatureList, glib::ReleaseWith<webkit_feature_list_unref>>;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&](const std::string& text) {
    glib::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  if (!uri || !is_app_origin(uri)) return fail("unknown application address");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets.serve(path ? path : "/");
  if (!served) return fail(served.error().text);

  const std::string& body = *served->body;
  glib::GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = glib::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_origin(uri)) return FALSE;
      log::warn(kTarget, "navigation to another origin refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      log::warn(kTarget, "a page asked for a new window; refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default: return FALSE;
  }
}

// The window label a view was made for, kept on the view for its signals.
constexpr const char* kWindowLabelKey = "murla-window-label";

std::string_view window_label_of(WebKitWebView* view) {
  const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), kWindowLabelKey));
  return label ? std::string_view(*label) : std::string_view();
}

std::string_view page_url_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? std::string_view(uri) : std::string_view();
}

// What a view remembers of the deaths of its web process, to bring its page
// back without spinning when the page itself keeps killing the process.
struct WebProcessRestarts {
  std::string page_url;  // the window's page, for a view that had none loaded yet
  std::deque<std::chrono::steady_clock::time_point> recent;
};
constexpr const char* kRestartsKey = "murla-web-process-restarts";
constexpr std::size_t kMaxRestartsPerMinute = 5;

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
  }
  return "ended";
}

// The web process of a view ended (killed, out of memory, crashed): the
// page and its script context are gone, and nothing else would bring them
// back. The page is loaded again, so its start-up runs as at a launch (the
// overlay's voice runtime with its journal recovery, the main window's
// routes).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const std::string label(window_label_of(view));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log::info(kTarget, "the web process of the window '{}' was ended on purpose", label);
    return;
  }
  auto* restarts = static_cast<WebProcessRestarts*>(g_object_get_data(G_OBJECT(view), kRestartsKey));
  if (!restarts) return;
  const auto now = std::chrono::steady_clock::now();
  while (!restarts->recent.empty() && now - restarts->recent.front() > std::chrono::minutes(1)) {
    restarts->recent.pop_front();
  }
  if (restarts->recent.size() >= kMaxRestartsPerMinute) {
    log::error(kTarget, "the web process of the window '{}' {} again; its page is not reloaded ({} times in a minute)",
               label, termination_reason(reason), restarts->recent.size());
    return;
  }
  restarts->recent.push_back(now);
  const std::string_view current = page_url_of(view);
  log::warn(kTarget, "the web process of the window '{}' {}; reloading its page", label, termination_reason(reason));
  // Loaded by its address: a reload after a crash can come back as an empty
  // document. The address keeps the main window's route.
  const std::string address = !current.empty() && is_app_origin(current) ? std::string(current) : restarts->page_url;
  webkit_web_view_load_uri(view, address.c_str());
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (allow_user_media(window_label_of(view), page_url_of(view), audio, video)) {
      webkit_permission_request_allow(request);
    } else {
      log::warn(kTarget, "a capture request was refused");
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  // Other kinds keep the web view's default answer.
  return FALSE;
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer) {
  const char* name = webkit_permission_state_query_get_name(query);
  auto answer = answer_permission_query(window_label_of(view), page_url_of(view), name ? name : "");
  if (!answer) return FALSE;
  webkit_permission_state_query_finish(
      query, *answer == PermissionAnswer::Granted ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

glib::GObjectPtr<WebKitUserContentManager> content_manager_for(const WindowConfig& config) {
  auto content = glib::adopt(webkit_user_content_manager_new());
  const std::string source = script_interface_source(config.label);
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kScriptMessageHandler, nullptr);
  return content;
}

glib::GObjectPtr<WebKitSettings> settings_for(const WindowConfig& config) {
  auto settings = glib::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  // The pages are light (settings, a small overlay, the meeting view) and
  // are drawn on the CPU: through GL, a machine without a usable GPU draws
  // with software rendering on every core, several cores for the overlay's
  // level meter alone.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // MURLA_WEB_CONSOLE=1 copies the pages' console messages to standard
  // output, where the desktop tests keep them with the rest of the log.
  if (const char* console = std::getenv("MURLA_WEB_CONSOLE"); console != nullptr && std::string_view(console) == "1")
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  // Audio capture is asked for only in the windows that record; the
  // permission handler decides each request.
  if (config.label == "main" || config.label == "overlay")
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  if (!config.background_throttling) {
    // WebKit slows hidden pages by default; the voice runtime must not be.
    // Their CSS animations stay suspended while hidden, as by default: no
    // one sees them, and the overlay's hidden pill holds three pulsing dots
    // that would otherwise go on pulsing unseen after its first show.
    FeatureListPtr features(webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
      const std::string_view id = webkit_feature_get_identifier(feature);
      if (id == "HiddenPageDOMTimerThrottling" || id == "PageVisibilityBasedProcessSuppression" ||
          id == "DOMTimersThrottling") {
        webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
      }
    }
  }
  return settings;
}

// The programs WebKit's sandbox runs, at the paths of its build on Debian:
// bubblewrap, and the proxy that filters the web processes' D-Bus.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// Whether WebKit's sandbox can run here: both programs there, and
// bubblewrap able to make the namespaces it puts the web processes in.
// Without them WebKit could start no web process (it aborts the whole
// program when the proxy is missing). Why not, if not.
std::optional<std::string> why_no_sandbox() {
  if (::access(kBubblewrap, X_OK) != 0) return std::string(kBubblewrap) + " is not installed (package bubblewrap)";
  if (::access(kDbusProxy, X_OK) != 0) return std::string(kDbusProxy) + " is not installed (package xdg-dbus-proxy)";
  const char* argv[] = {kBubblewrap,         "--ro-bind", "/",         "/",    "--unshare-all",
                        "--die-with-parent", "--",        "/bin/true", nullptr};
  gchar* errors = nullptr;
  gint status = 0;
  glib::GErrorPtr error;
  const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &errors, &status, glib::ErrorOut(error)) != FALSE;
  const std::string said = errors != nullptr ? errors : "";
  g_free(errors);
  if (!ran) return std::string("cannot run ") + kBubblewrap + ": " + (error ? error->message : "");
  if (!g_spawn_check_wait_status(status, nullptr)) {
    return std::string(kBubblewrap) + " cannot make its namespaces here: " + std::string(trim_ascii(said));
  }
  return std::nullopt;
}

// A web process asks for the page of null answers: the reply carries its
// memory file, which the web process can only read.
gboolean on_user_message(WebKitWebContext*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != kNullAnswerPageRequest) return FALSE;
  const auto& answers = *static_cast<const NullAnswers*>(data);
  auto fds = glib::adopt(g_unix_fd_list_new());
  glib::GErrorPtr error;
  if (g_unix_fd_list_append(fds.get(), answers.fd(), glib::ErrorOut(error)) < 0) {
    log::warn(kTarget, "the null answers cannot be shared with a web process: {}",
              glib::message_or(error, "no descriptor"));
    return FALSE;  // the web process hears that nothing answered, and asks the application every time
  }
  // Floating: the reply takes it.
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new_with_fd_list(kNullAnswerPageRequest, nullptr, fds.get()));
  return TRUE;
}

constexpr std::string_view kExtensionFile = "libmurla-web-process.so";

bool holds_extension(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / kExtensionFile, ec);
}

}  // namespace

std::optional<std::filesystem::path> web_extensions_folder(const std::filesystem::path& executable) {
  const auto installed = executable.parent_path().parent_path() / "lib" / "murla" / "web-extensions";
  if (executable.parent_path().filename() == "bin" && holds_extension(installed)) return installed;
#ifdef MURLA_BUILD_WEB_EXTENSIONS_DIR
  const std::filesystem::path built(MURLA_BUILD_WEB_EXTENSIONS_DIR);
  if (holds_extension(built)) return built;
#endif
  return std::nullopt;
}

bool can_show_transparency(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  return screen != nullptr && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr;
}

glib::GObjectPtr<WebKitWebContext> make_app_web_context(const AssetServer& assets, const NullAnswers* answers,
                                                        const std::optional<std::filesystem::path>& extensions) {
  auto context = glib::adopt(webkit_web_context_new());
  // The web processes run in WebKit's sandbox where it can: what a page
  // could make of a flaw in the engine stays inside it.
  if (const auto why_not = why_no_sandbox()) {
    log::warn(kTarget, "The web processes run without WebKit's sandbox: {}", *why_not);
  } else {
    webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
    log::info(kTarget, "The web processes run in WebKit's sandbox");
  }
  if (answers != nullptr && extensions) {
    webkit_web_context_set_web_extensions_directory(context.get(), extensions->c_str());
    g_signal_connect(context.get(), "user-message-received", G_CALLBACK(&on_user_message),
                     const_cast<NullAnswers*>(answers));
  } else {
    log::info(kTarget, "no web process extension: every command of the pages reaches this process");
  }
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), &on_scheme_request,
                                         const_cast<AssetServer*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

WebKitWebView* new_app_web_view(WebKitWebContext* context, const WindowConfig& config) {
  // The view takes its own references of the content manager and settings.
  auto content = content_manager_for(config);
  auto settings = settings_for(config);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "settings", settings.get(), nullptr));
  if (config.transparent) {
    // See-through only where a compositing manager blends the window with
    // what lies below; without one the view draws the opaque colour.
    const RgbColor& c = config.opaque_background;
    const GdkRGBA background = can_show_transparency(GTK_WIDGET(view))
                                   ? GdkRGBA{0, 0, 0, 0}
                                   : GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_object_set_data_full(
      G_OBJECT(view), kWindowLabelKey, new std::string(config.label),
      +[](gpointer label) { delete static_cast<std::string*>(label); });
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), nullptr);
  g_object_set_data_full(
      G_OBJECT(view), kRestartsKey, new WebProcessRestarts{app_page_url(config.page), {}},
      +[](gpointer restarts) { delete static_cast<WebProcessRestarts*>(restarts); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), nullptr);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(&on_query_permission_state), nullptr);
  return view;
}

std::function<void(const std::string& text)> script_reply_sender(std::shared_ptr<MainLoopGate> gate,
                                                                 WebKitScriptMessageReply* reply, JSCValue* message) {
  // Copies of the sender end on worker threads; the reply and the context
  // are released on the main thread, as soon as the answer is sent.
  using Handles = MainThreadHandles<ScriptReplyPtr, glib::GObjectPtr<JSCContext>>;
  auto handles = std::make_shared<Handles>(std::move(gate), ScriptReplyPtr(webkit_script_message_reply_ref(reply)),
                                           glib::retain(jsc_value_get_context(message)));
  return [handles](const std::string& text) {
    if (handles->empty()) return;
    auto& [pending_reply, context] = handles->get();
    auto answer = glib::adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending_reply.get(), answer.get());
    answer.reset();
    handles->reset();
  };
}

}  // namespace murla::platform::gtk
