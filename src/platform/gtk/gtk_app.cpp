#include "platform/gtk/gtk_app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fatal.h"
#include "base/logging.h"
#include "platform/app.h"
#include "platform/assets/asset_server.h"
#include "platform/framework_commands.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/xdg_autostart.h"
#include "platform/origin.h"
#include "platform/script_interface.h"

extern char** environ;

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply) webkit_script_message_reply_unref(reply);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Runs tasks on the main loop for as long as it exists. Shared with every
// reply in flight, so a worker thread that answers after the loop has ended
// finds the gate closed instead of a dead application.
class MainLoopGate {
 public:
  explicit MainLoopGate(std::thread::id main_thread) : main_thread_(main_thread) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  Status post(std::function<void()> task) {
    if (!open_.load()) return make_error("the main thread's event loop is gone");
    if (on_main_thread()) {
      task();
      return {};
    }
    // Always queued: GLib would run the task right here on this thread
    // whenever the main loop does not hold the context.
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return {};
  }

  void close() { open_.store(false); }
  bool open() const { return open_.load(); }

 private:
  std::thread::id main_thread_;
  std::atomic<bool> open_{true};
};

class GtkApp;

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~GtkWindowHandle() override {
    if (widget_ && !destroyed_) gtk_widget_destroy(widget_.get());
  }

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }
  WebKitWebView* view() const { return view_; }
  bool destroyed() const { return destroyed_; }

  void attach(GtkWidget* widget, WebKitWebView* view) {
    widget_.reset(GTK_WIDGET(g_object_ref(widget)));
    view_ = view;
  }
  void mark_destroyed() { destroyed_ = true; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(widget_.get()); }

  Status show() override {
    return on_main([=, this] { gtk_widget_show(widget_.get()); });
  }
  Status hide() override {
    return on_main([=, this] { gtk_widget_hide(widget_.get()); });
  }
  Status set_focus() override {
    return on_main([=, this] { gtk_window_present(window()); });
  }
  Status unminimize() override {
    return on_main([=, this] { gtk_window_deiconify(window()); });
  }
  Status minimize() override {
    return on_main([=, this] { gtk_window_iconify(window()); });
  }
  Status close() override {
    return on_main([=, this] { gtk_window_close(window()); });
  }
  Status destroy() override {
    return on_main([=, this] { gtk_widget_destroy(widget_.get()); });
  }
  Result<bool> is_visible() const override {
    if (auto s = check()) return gtk_widget_get_visible(widget_.get()) == TRUE;
    else return s.take_error();
  }
  Result<bool> is_minimized() const override {
    if (auto s = check(); !s) return s.take_error();
    GdkWindow* gdk = gtk_widget_get_window(widget_.get());
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  Status set_size(WindowSize size) override {
    return on_main([=, this] { gtk_window_resize(window(), size.width, size.height); });
  }
  Result<WindowSize> inner_size() const override {
    if (auto s = check(); !s) return s.take_error();
    WindowSize size;
    gtk_window_get_size(GTK_WINDOW(widget_.get()), &size.width, &size.height);
    return size;
  }
  Result<WindowPosition> outer_position() const override {
    if (auto s = check(); !s) return s.take_error();
    WindowPosition position;
    gtk_window_get_position(GTK_WINDOW(widget_.get()), &position.x, &position.y);
    return position;
  }
  Result<WindowSize> outer_size() const override {
    if (auto s = check(); !s) return s.take_error();
    GdkWindow* gdk = gtk_widget_get_window(widget_.get());
    if (!gdk) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return WindowSize{frame.width, frame.height};
  }
  Status center() override {
    return on_main([=, this] {
      GdkDisplay* display = gtk_widget_get_display(widget_.get());
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int w = 0, h = 0;
      gtk_window_get_size(window(), &w, &h);
      gtk_window_move(window(), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    });
  }
  Status set_title(const std::string& title) override {
    return on_main([=, this] { gtk_window_set_title(window(), title.c_str()); });
  }
  Status set_always_on_top(bool on) override {
    return on_main([=, this] { gtk_window_set_keep_above(window(), on); });
  }
  Status set_focusable(bool focusable) override {
    return on_main([=, this] {
      gtk_window_set_accept_focus(window(), focusable);
      gtk_window_set_focus_on_map(window(), focusable);
    });
  }
  Status toggle_maximize() override {
    return on_main([=, this] {
      if (gtk_window_is_maximized(window())) {
        gtk_window_unmaximize(window());
      } else {
        gtk_window_maximize(window());
      }
    });
  }
  Status set_position(int x, int y) override {
    return on_main([=, this] { gtk_window_move(window(), x, y); });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return on_main([=, this] {
      GdkWindow* gdk = gtk_widget_get_window(widget_.get());
      if (!gdk) return;
      if (ignore) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
      } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
      }
    });
  }
  Status set_icon(const RgbaImage& icon) override {
    return on_main([=, this] {
      if (icon.width <= 0 || icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
      GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
      GObjectPtr<GdkPixbuf> pixbuf(
          gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
      g_bytes_unref(bytes);
      gtk_window_set_icon(window(), pixbuf.get());
    });
  }

  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override {
    if (auto s = check(); !s) return done(s.take_error());
    // The awaited value comes back as JSON text so any result can cross.
    const std::string function = "return JSON.stringify(await (async () => {" + body + "})());";
    auto boxed = std::make_unique<std::function<void(Result<std::string>)>>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> callback(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            std::string text = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            return (*callback)(make_error(text));
          }
          GCharPtr json(jsc_value_to_string(value));
          g_object_unref(value);
          (*callback)(std::string(json ? json.get() : "null"));
        },
        boxed.release());
  }

 private:
  GtkWindow* window() const { return GTK_WINDOW(widget_.get()); }
  Status check() const;
  // Runs a window operation on the main thread: at once when called there,
  // otherwise posted (the operation's own failure is then not reported).
  template <class F>
  Status on_main(F&& f) {
    if (!app_on_main_thread()) {
      auto self = shared_from_this();
      return post_to_main([self, f = std::forward<F>(f)]() mutable {
        if (self->check()) f();
      });
    }
    if (auto s = check(); !s) return s;
    f();
    return {};
  }
  bool app_on_main_thread() const;
  Status post_to_main(std::function<void()> task);

  GtkApp& app_;
  WindowConfig config_;
  std::unique_ptr<GtkWidget, GObjectUnref> widget_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool destroyed_ = false;
};

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("murla") : path;
}

// Signal data of one window: the app and the window's label.
struct WindowSignals {
  GtkApp* app;
  std::string label;
};

class GtkApp final : public App {
 public:
  GtkApp(const Builder& builder, AppConfig config, std::vector<std::string> args)
      : App(builder.states(), std::move(config), std::move(args)),
        builder_(builder),
        gate_(std::make_shared<MainLoopGate>(std::this_thread::get_id())),
        assets_(*this->config().assets, this->config().security.content_security_policy),
        dialogs_([this] { return on_main_thread(); },
                 [this](std::function<void()> task) { return post_main_thread_task(std::move(task)).ok(); },
                 [gate = gate_] { return gate->open(); },
                 [this]() -> void* {
          auto main = std::static_pointer_cast<GtkWindowHandle>(window("main"));
          return main && !main->destroyed() ? main->gtk_window() : nullptr;
        }),
        autostart_(default_autostart_folder(), running_executable(),
                   builder.plugins().autostart ? builder.plugins().autostart->args : std::vector<std::string>{}) {}

  ~GtkApp() override {
    gate_->close();
    run_teardown_hooks();
    windows_.clear();
  }

  bool on_main_thread() const override { return gate_->on_main_thread(); }

  Status post_main_thread_task(std::function<void()> task) override { return gate_->post(std::move(task)); }

  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;

  std::shared_ptr<Window> window(std::string_view label) const override {
    std::lock_guard lock(windows_mutex_);
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return nullptr;
    return it->second;
  }

  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(windows_mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }

  void emit(std::string_view event, const Json& payload) override {
    deliver_event(std::nullopt, event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    deliver_event(std::string(label), event, payload);
  }

  Result<std::shared_ptr<Tray>> create_tray(TrayConfig config) override {
    if (!on_main_thread()) return make_error("the tray can only be created on the main thread");
    if (tray(config.id)) return make_error("a tray with the id '" + config.id + "' already exists");
    auto created = create_gtk_tray(*this, std::move(config));
    if (!created) return created.take_error();
    std::lock_guard lock(windows_mutex_);
    trays_.emplace((*created)->id(), *created);
    return *created;
  }

  std::shared_ptr<Tray> tray(std::string_view id) const override {
    std::lock_guard lock(windows_mutex_);
    const auto it = trays_.find(std::string(id));
    return it == trays_.end() ? nullptr : it->second;
  }

  std::optional<DisplayInfo> primary_display() const override {
    auto read = [] {
      std::optional<DisplayInfo> info;
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
      if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return info;
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      info = DisplayInfo{geometry.width * scale, geometry.height * scale, static_cast<double>(scale), geometry.x, geometry.y};
      return info;
    };
    if (on_main_thread()) return read();
    // GDK is only used on the main thread: ask there and wait a little.
    auto answer = std::make_shared<std::promise<std::optional<DisplayInfo>>>();
    auto future = answer->get_future();
    if (!gate_->post([read, answer] { answer->set_value(read()); })) return std::nullopt;
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  Autostart& autostart() override { return autostart_; }

  void exit(int code) override {
    auto posted = post_main_thread_task([this, code] {
      if (exiting_) return;
      exiting_ = true;
      exit_code_ = code;
      run_exit_hooks();
      gtk_main_quit();
    });
    if (!posted) log::debug(kTarget, "exit requested after the event loop ended");
  }

  void restart() override {
    auto posted = post_main_thread_task([this] {
      if (exiting_) return;
      exiting_ = true;
      // The hooks release the single-instance socket first, so the new copy
      // becomes the primary instead of handing over to this one.
      run_exit_hooks();
      restart_after_loop_ = true;
      exit_code_ = 0;
      gtk_main_quit();
      // Nothing more reaches the pages: the restart itself is never answered.
      gate_->close();
    });
    if (!posted) log::debug(kTarget, "restart requested after the event loop ended");
  }

  int run();
  bool restart_after_loop() const { return restart_after_loop_; }

 private:
  friend class GtkWindowHandle;

  void deliver_event(std::optional<std::string> label, std::string_view event, const Json& payload) {
    std::string script = event_dispatch_script(event, payload);
    auto posted = post_main_thread_task([this, label = std::move(label), script = std::move(script)] {
      std::vector<std::shared_ptr<GtkWindowHandle>> targets;
      {
        std::lock_guard lock(windows_mutex_);
        for (const auto& [l, w] : windows_) {
          if (!label || *label == l) targets.push_back(w);
        }
      }
      for (const auto& w : targets) {
        if (w->destroyed() || !w->view()) continue;
        const char* uri = webkit_web_view_get_uri(w->view());
        if (!uri || !is_app_origin(uri)) continue;
        webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
      }
    });
    if (!posted) log::debug(kTarget, "event {} dropped: {}", event, posted.error().text);
  }

  void prepare_web_context();
  void handle_script_message(const std::string& label, WebKitWebView* view, JSCValue* value,
                             WebKitScriptMessageReply* reply);
  void forget_window(const std::string& label) {
    std::shared_ptr<GtkWindowHandle> keep;
    {
      std::lock_guard lock(windows_mutex_);
      const auto it = windows_.find(label);
      if (it == windows_.end()) return;
      keep = std::move(it->second);
      windows_.erase(it);
    }
    keep->mark_destroyed();
  }
  bool window_close_requested(const std::string& label) {
    WindowEvent event{label, WindowEventKind::CloseRequested};
    if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
    return event.prevent_close;
  }
  void window_event(const std::string& label, WindowEventKind kind) {
    WindowEvent event{label, kind};
    if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  const Builder& builder_;
  std::shared_ptr<MainLoopGate> gate_;
  AssetServer assets_;
  GObjectPtr<WebKitWebContext> context_;
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::vector<std::unique_ptr<WindowSignals>> signal_data_;
  std::map<std::string, std::shared_ptr<Tray>> trays_;
  SystemDialogs dialogs_;
  SystemClipboard clipboard_;
  XdgAutostart autostart_;
  bool exiting_ = false;
  bool restart_after_loop_ = false;
  int exit_code_ = 0;
};

// Starts the executable this process was started from again, with the same
// arguments. The path is taken at start, since a replaced executable's link
// reads "(deleted)" afterwards.
void start_new_copy(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<std::string> argv_storage{executable.string()};
  for (const auto& a : args) argv_storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, argv_storage[0].c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    log::error(kTarget, "failed to start the new copy for the restart: {}", std::strerror(rc));
  }
}

bool GtkWindowHandle::app_on_main_thread() const { return app_.on_main_thread(); }

Status GtkWindowHandle::post_to_main(std::function<void()> task) { return app_.post_main_thread_task(std::move(task)); }

Status GtkWindowHandle::check() const {
  if (!app_.on_main_thread()) return make_error("window operations must run on the main thread");
  if (destroyed_ || !widget_) return make_error("window '" + config_.label + "' no longer exists");
  return {};
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&](const std::string& text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri || !is_app_origin(uri)) return fail("unknown application address");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = app->assets_.serve(path ? path : "/");
  if (!served) return fail(served.error().text);

  const std::string& body = *served->body;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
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

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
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
    default:
      return FALSE;
  }
}

void GtkApp::prepare_web_context() {
  context_.reset(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(context_.get(), std::string(kAppScheme).c_str(), &GtkApp::on_scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
}

void GtkApp::handle_script_message(const std::string& label, WebKitWebView* view, JSCValue* value,
                                   WebKitScriptMessageReply* raw_reply) {
  ScriptReplyPtr reply(webkit_script_message_reply_ref(raw_reply));
  GObjectPtr<JSCContext> js_context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  // The reply goes back on the main thread; reply and context stay referenced
  // until then.
  auto shared_reply = std::make_shared<ScriptReplyPtr>(std::move(reply));
  auto shared_context = std::make_shared<GObjectPtr<JSCContext>>(std::move(js_context));
  auto gate = gate_;
  Responder responder(
      [shared_reply, shared_context](Json envelope) {
        const std::string text = compact_json(envelope);
        JSCValue* answer = jsc_value_new_string(shared_context->get(), text.c_str());
        webkit_script_message_reply_return_value(shared_reply->get(), answer);
        g_object_unref(answer);
      },
      [gate](std::function<void()> task) {
        if (auto s = gate->post(std::move(task)); !s) log::debug(kTarget, "command reply dropped: {}", s.error().text);
      });

  const char* uri = webkit_web_view_get_uri(view);
  const bool app_page = uri != nullptr && is_app_origin(uri);
  if (!app_page) {
    responder.reject("commands are answered only for the application's own pages");
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = parse_json(text ? text.get() : "");
  if (!message || !message->is_object() || !message->contains("command") || !(*message)["command"].is_string()) {
    responder.reject("malformed command message");
    return;
  }
  CommandRequest request;
  request.command = (*message)["command"].get<std::string>();
  request.args = message->value("args", Json::object());
  request.window_label = label;
  if (is_framework_command(request.command)) {
    handle_framework_command(*this, request, responder, app_page);
    return;
  }
  if (!builder_.command_handler()) {
    responder.reject("Command " + request.command + " not found");
    return;
  }
  builder_.command_handler()(*this, std::move(request), responder);
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  if (!on_main_thread()) return make_error("windows can only be created on the main thread");
  if (window(config.label)) return make_error("a window with the label '" + config.label + "' already exists");

  auto handle = std::make_shared<GtkWindowHandle>(*this, config);
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(widget);
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.inner_size.width, config.inner_size.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_inner_size) {
    geometry.min_width = config.min_inner_size->width;
    geometry.min_height = config.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    geometry.max_width = config.max_inner_size->width;
    geometry.max_height = config.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, config.skip_taskbar);
  gtk_window_set_accept_focus(win, config.focusable);
  gtk_window_set_focus_on_map(win, config.focused && config.focusable);
  if (!config.minimizable || !config.maximizable) {
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, visual);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (config.decorations && (config.hidden_title || config.transparent_titlebar)) {
    // A title bar of our own: the window keeps its title for the window
    // manager and task lists, but the bar draws no text. Without a vibrancy
    // material behind it a see-through bar would show the desktop, so the
    // bar keeps the theme's background.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":minimize,maximize,close");
    if (config.hidden_title) gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), gtk_label_new(""));
    gtk_widget_show_all(bar);
    gtk_window_set_titlebar(win, bar);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string source = script_interface_source(config.label);
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kScriptMessageHandler, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (!config.background_throttling) {
    // WebKit slows hidden pages by default; the voice runtime must not be.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      const std::string_view id = webkit_feature_get_identifier(feature);
      if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageCSSAnimationSuspension" ||
          id == "PageVisibilityBasedProcessSuppression" || id == "DOMTimersThrottling") {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);  // the view holds it
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // The minimum is the page's, not the frame's: the title bar comes on top.
  if (config.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_inner_size->width, config.min_inner_size->height);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto& signals = *signal_data_.emplace_back(std::make_unique<WindowSignals>(WindowSignals{this, config.label}));
  g_signal_connect(webkit_web_view_get_user_content_manager(view), "script-message-with-reply-received::murla",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     auto w = std::static_pointer_cast<GtkWindowHandle>(s->app->window(s->label));
                     if (!w || !w->view()) return FALSE;
                     try {
                       s->app->handle_script_message(s->label, w->view(), value, reply);
                     } catch (const std::exception& error) {
                       // Whatever a page sends must not end the process.
                       log::error(kTarget, "a command from the page failed: {}", error.what());
                       return FALSE;
                     }
                     return TRUE;
                   }),
                   &signals);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), &signals);
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     return s->app->window_close_requested(s->label) ? TRUE : FALSE;
                   }),
                   &signals);
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<WindowSignals*>(data);
                     s->app->forget_window(s->label);
                     s->app->window_event(s->label, WindowEventKind::Destroyed);
                   }),
                   &signals);
  // The standard application shortcuts: Ctrl+Q quits, Ctrl+W asks the
  // window to close (the close policy decides what that means).
  g_signal_connect(widget, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* key, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
                     if (modifiers != GDK_CONTROL_MASK) return FALSE;
                     const guint keyval = gdk_keyval_to_lower(key->keyval);
                     if (keyval == GDK_KEY_q) {
                       s->app->exit(0);
                       return TRUE;
                     }
                     if (keyval == GDK_KEY_w) {
                       gtk_window_close(GTK_WINDOW(w));
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   &signals);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<WindowSignals*>(data);
                     s->app->window_event(s->label, WindowEventKind::Focused);
                     return FALSE;
                   }),
                   &signals);

  handle->attach(widget, view);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, handle);
  }
  webkit_web_view_load_uri(view, app_page_url(config.page).c_str());
  if (config.visible) {
    if (config.focused) {
      gtk_window_present(win);
    } else {
      gtk_widget_show(widget);
    }
  }
  return std::shared_ptr<Window>(handle);
}

int GtkApp::run() {
  prepare_web_context();

  const auto& icon = config().default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.pixels.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
  }

  for (const auto& window_config : config().windows) {
    if (auto created = create_window(window_config); !created) {
      fatal("failed to create the window '" + window_config.label + "': " + created.error().text);
    }
  }

  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        if (const auto& setup = app->builder_.setup_step()) {
          if (auto status = setup(*app); !status) fatal("Failed to setup app: " + status.error().text);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  gtk_main();
  gate_->close();
  run_teardown_hooks();
  std::vector<std::shared_ptr<GtkWindowHandle>> remaining;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [_, w] : windows_) remaining.push_back(w);
  }
  for (auto& w : remaining) (void)w->destroy();
  {
    std::lock_guard lock(windows_mutex_);
    trays_.clear();
  }
  return exit_code_;
}

}  // namespace

int run(Builder builder, AppConfig config, std::vector<std::string> args) {
  gdk_set_allowed_backends("x11");
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) fatal("failed to initialise GTK: cannot open the X11 display");
  gdk_set_program_class(config.identity.identifier.c_str());  // WM_CLASS names the application id
  if (config.assets == nullptr) fatal("the application has no embedded assets");
  const std::vector<std::string> restart_args = args;
  const std::filesystem::path executable = running_executable();
  GtkApp app(builder, std::move(config), std::move(args));
  const int status = app.run();
  if (app.restart_after_loop()) start_new_copy(executable, restart_args);
  return status;
}

}  // namespace murla::platform::gtk
