/*
 * Runs the application on one GTK main thread, from opening the X11 display to the exit code. The
 * free run() opens the display, builds a GtkApp and enters its loop; the windows, pages, dialogs
 * and signal handlers call back into that object. Work from other threads reaches GTK as tasks
 * posted through a shared gate, which refuses them once it is closed. Page messages come in as
 * commands and are answered through a Responder, while events go out as script calls into the
 * pages. Shutdown keeps an order: exit hooks, end of the loop, gate closed, teardown hooks, then
 * windows and trays.
 */
#include "platform/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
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
#include "platform/display_session.h"
#include "platform/framework_commands.h"
#include "platform/glib/g_object_ptr.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/gtk_window.h"
#include "platform/gtk/main_loop_gate.h"
#include "platform/gtk/null_answers.h"
#include "platform/gtk/pixbuf.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/gtk/web_view.h"
#include "platform/origin.h"
#include "platform/script_interface.h"
#include "platform/x11/x_threads.h"
#include "platform/xdg_autostart.h"

// Passed to the new copy on a restart, so it also inherits a DISPLAY value that open_display() has
// set.
extern char** environ;

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("murla") : path;
}

// Lookups of windows and trays take windows_mutex_ and may come from other threads. Creating them
// is refused off the main thread, and exits, restarts and events are posted there.
class GtkApp final : public App {
 public:
  // The gate takes the constructing thread as the main thread, so construct this on the thread
  // that will call run(). The config parameter is moved into the base first, which is why later
  // initialisers read this->config(). The assets pointer is dereferenced here and must not be
  // null.
  GtkApp(const Builder& builder, AppConfig config, std::vector<std::string> args)
      : App(builder.states(), std::move(config), std::move(args)),
        builder_(builder),
        gate_(std::make_shared<MainLoopGate>(std::this_thread::get_id())),
        assets_(*this->config().assets, this->config().security.content_security_policy),
        null_answers_(make_null_answers()),
        dialogs_([this] { return on_main_thread(); },
                 [this](std::function<void()> task) { return post_main_thread_task(std::move(task)).ok(); },
                 [gate = gate_] { return gate->open(); },
                 [this]() -> void* {
                   // The map holds only GtkWindowHandle objects, so the static cast holds. A
                   // missing or destroyed "main" window gives null, and the dialog then has no
                   // parent.
                   auto main = std::static_pointer_cast<GtkWindowHandle>(window("main"));
                   return main && !main->destroyed() ? main->gtk_window() : nullptr;
                 }),
        autostart_(default_autostart_folder(), running_executable(),
                   builder.plugins().autostart ? builder.plugins().autostart->args : std::vector<std::string>{}) {}

  // The gate closes first so that hooks and dying windows cannot queue tasks that would run
  // against a half-destroyed object. The windows go while the members their callbacks use still
  // exist.
  ~GtkApp() override {
    gate_->close();
    run_teardown_hooks();
    windows_.clear();
  }

  bool on_main_thread() const override { return gate_->on_main_thread(); }

  Status post_main_thread_task(std::function<void()> task) override { return gate_->post(std::move(task)); }

  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;

  // Returns a shared reference, so the handle stays valid for the caller even if the window is
  // forgotten meanwhile; its destroyed() then tells the difference.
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

  void emit(std::string_view event, const Json& payload) override { deliver_event(std::nullopt, event, payload); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    deliver_event(std::string(label), event, payload);
  }

  // Does nothing when the null answers could not be created at startup.
  void set_null_answer(std::string_view command, bool null_answer) override {
    if (null_answers_) (void)null_answers_->set(command, null_answer);
  }

  // The duplicate check and the insertion are separate locked steps with the creation unlocked
  // between them. Two calls cannot interleave there because both must be on the main thread.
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

  // GDK reports the geometry in scaled units, so width and height are multiplied by the factor:
  // 1920 x 1080 at scale 2 gives 3840 x 2160. The position is passed on as GDK gives it.
  std::optional<DisplayInfo> primary_display() const override {
    auto read = [] {
      std::optional<DisplayInfo> info;
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
      // X11 need not have a primary monitor; the first one stands in for it.
      if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return info;
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      info = DisplayInfo{geometry.width * scale, geometry.height * scale, static_cast<double>(scale), geometry.x,
                         geometry.y};
      return info;
    };
    if (on_main_thread()) return read();
    // GDK is only used on the main thread: ask there and wait a little.
    auto answer = std::make_shared<std::promise<std::optional<DisplayInfo>>>();
    auto future = answer->get_future();
    // The task owns the promise jointly with this call, so an answer that comes after the wait
    // below has given up still writes to live memory.
    if (!gate_->post([read, answer] { answer->set_value(read()); })) return std::nullopt;
    // The limit keeps a caller from hanging on a busy main thread; the display is then reported as
    // unknown.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  Autostart& autostart() override { return autostart_; }

  // The first request wins: after exit(3), an exit(0) finds exiting_ set and the code stays 3. The
  // hooks run while the loop is still up, before it is told to quit.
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

  // Shares exiting_ with exit(), so whichever task runs first decides between ending and
  // restarting. The new copy is started only after the loop has returned, by the free run().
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
  // Sends an event to the window with the given label, or to each window when there is none. Name
  // and payload are turned into owned strings before posting, so the caller's arguments need not
  // outlive the call.
  void deliver_event(std::optional<std::string> label, std::string_view event, const Json& payload) {
    auto posted = post_main_thread_task(
        [this, label = std::move(label), name = std::string(event), text = compact_json(payload)] {
          std::vector<std::shared_ptr<GtkWindowHandle>> targets;
          {
            // The targets are copied so that the lock is not held while WebKit is called; the
            // mutex is not recursive, and window callbacks take it too.
            std::lock_guard lock(windows_mutex_);
            for (const auto& [l, w] : windows_) {
              if (!label || *label == l) targets.push_back(w);
            }
          }
          for (const auto& w : targets) {
            if (w->destroyed() || !w->view()) continue;
            const char* uri = webkit_web_view_get_uri(w->view());
            // A view that has loaded nothing yet, or shows a page from elsewhere, does not get the
            // event.
            if (!uri || !is_app_origin(uri)) continue;
            GVariantDict arguments;
            g_variant_dict_init(&arguments, nullptr);
            g_variant_dict_insert(&arguments, "event", "s", name.c_str());
            g_variant_dict_insert(&arguments, "payload", "s", text.c_str());
            // The engine only reads the arguments: the reference stays ours.
            GVariant* values = g_variant_ref_sink(g_variant_dict_end(&arguments));
            webkit_web_view_call_async_javascript_function(w->view(), kEventDispatchFunction.data(),
                                                           static_cast<gssize>(kEventDispatchFunction.size()), values,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
            g_variant_unref(values);
          }
        });
    if (!posted) log::debug(kTarget, "event {} dropped: {}", event, posted.error().text);
  }

  WindowCallbacks window_callbacks();
  void handle_script_message(const std::string& label, WebKitWebView* view, JSCValue* value,
                             WebKitScriptMessageReply* reply);
  void set_default_icon() const;
  // Takes the handle out of the map under the lock, but marks it after the lock is released, since
  // keep is declared outside the block. The mark stops the handle's destructor from destroying the
  // widget a second time.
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
  // The handler gets the event by reference and may set prevent_close. The result becomes that of
  // the "delete-event" signal, where true stops GTK from destroying the window.
  bool window_close_requested(const std::string& label) {
    WindowEvent event{label, WindowEventKind::CloseRequested};
    if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
    return event.prevent_close;
  }
  void window_event(const std::string& label, WindowEventKind kind) {
    WindowEvent event{label, kind};
    if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
  }

  // A failure here is not fatal: the null pointer goes on to the web context, and
  // set_null_answer() checks for it.
  static std::unique_ptr<NullAnswers> make_null_answers() {
    auto made = NullAnswers::create();
    if (made) return std::move(made).value();
    log::warn(kTarget, "{}; every command of the pages reaches this process", made.error().text);
    return nullptr;
  }

  // Only a reference: the builder must outlive the application, as its handlers are called until
  // the windows are gone.
  const Builder& builder_;
  // Shared with windows, dialogs and pending replies, which can still ask it whether the loop is
  // open after this object is gone.
  std::shared_ptr<MainLoopGate> gate_;
  AssetServer assets_;
  std::unique_ptr<NullAnswers> null_answers_;  // outlives the context, whose web processes read it
  // Null until run() creates it, so windows can only be made after that. Declared after the assets
  // and null answers it uses, so it is destroyed before them.
  glib::GObjectPtr<WebKitWebContext> context_;
  // Guards both windows_ and trays_; mutable because the const lookups lock it.
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::map<std::string, std::shared_ptr<Tray>> trays_;
  SystemDialogs dialogs_;
  SystemClipboard clipboard_;
  XdgAutostart autostart_;
  // Read and written only in tasks on the main thread, so it needs no lock.
  bool exiting_ = false;
  bool restart_after_loop_ = false;
  int exit_code_ = 0;
};

// Starts the executable this process was started from again, with the same
// arguments. The path is taken at start, since a replaced executable's link
// reads "(deleted)" afterwards.
void start_new_copy(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  // argv points into these strings, so the vector must not change once the pointers are taken. The
  // arguments {"--a"} become the path, "--a" and the closing null that posix_spawn requires.
  std::vector<std::string> argv_storage{executable.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (auto& s : argv_storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, so rc is what gets described.
  // The child is not waited for.
  if (const int rc = ::posix_spawn(&pid, argv_storage[0].c_str(), nullptr, nullptr, argv.data(), environ); rc != 0) {
    log::error(kTarget, "failed to start the new copy for the restart: {}", std::strerror(rc));
  }
}

void GtkApp::handle_script_message(const std::string& label, WebKitWebView* view, JSCValue* value,
                                   WebKitScriptMessageReply* raw_reply) {
  // The reply goes back on the main thread; reply and context stay referenced
  // until then, and are released there.
  auto send = script_reply_sender(gate_, raw_reply, value);
  // The responder captures the gate rather than this, since a command may answer long after this
  // call has returned.
  auto gate = gate_;
  Responder responder([send = std::move(send)](const Json& envelope) { send(compact_json(envelope)); },
                      [gate](std::function<void()> task) {
                        if (auto s = gate->post(std::move(task)); !s) {
                          log::debug(kTarget, "command reply dropped: {}", s.error().text);
                        }
                      });

  // The address is read from the view for each message, so a view that has left the application's
  // pages loses its access to commands.
  const char* uri = webkit_web_view_get_uri(view);
  const bool app_page = uri != nullptr && is_app_origin(uri);
  if (!app_page) {
    responder.reject("commands are answered only for the application's own pages");
    return;
  }
  glib::GCharPtr text(jsc_value_to_string(value));
  auto message = parse_script_message(text ? text.get() : "");
  if (!message) {
    responder.reject(message.error().text);
    return;
  }
  CommandRequest request;
  request.command = std::move(message->command);
  request.args = std::move(message->args);
  request.window_label = label;
  // Framework commands are matched first, so the builder's handler never sees their names.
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

WindowCallbacks GtkApp::window_callbacks() {
  WindowCallbacks callbacks;
  callbacks.script_message = [this](const std::string& label, WebKitWebView* view, JSCValue* value,
                                    WebKitScriptMessageReply* reply) {
    handle_script_message(label, view, value, reply);
    // True tells WebKit that the message is taken care of; the reply itself may follow later.
    return true;
  };
  callbacks.close_requested = [this](const std::string& label) { return window_close_requested(label); };
  callbacks.destroyed = [this](const std::string& label) {
    forget_window(label);
    window_event(label, WindowEventKind::Destroyed);
  };
  callbacks.focused = [this](const std::string& label) { window_event(label, WindowEventKind::Focused); };
  callbacks.quit = [this] { exit(0); };
  return callbacks;
}

// The handle enters the map before the page loads, so that commands, focus events and emits that
// follow find it by label. The lock is released first because showing a window can call back into
// code that takes it.
Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  if (!on_main_thread()) return make_error("windows can only be created on the main thread");
  if (window(config.label)) return make_error("a window with the label '" + config.label + "' already exists");
  auto handle = GtkWindowHandle::create(gate_, config, context_.get(), window_callbacks());
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(config.label, handle);
  }
  handle->load_and_show();
  return std::shared_ptr<Window>(handle);
}

// Every window that sets no icon of its own shows the configured one, at
// all the sizes it was decoded at, so the window manager picks rather than
// scales a large picture.
void GtkApp::set_default_icon() const { apply_icon_list(nullptr, config().default_window_icon); }

int GtkApp::run() {
  context_ = make_app_web_context(assets_, null_answers_.get(), web_extensions_folder(running_executable()));
  set_default_icon();

  for (const auto& window_config : config().windows) {
    if (auto created = create_window(window_config); !created) {
      fatal("failed to create the window '" + window_config.label + "': " + created.error().text);
    }
  }

  // The setup step runs from inside the loop, once, so an exit it requests has a running loop to
  // quit.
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

  // SIGTERM (a logout, `kill`) and SIGINT (Ctrl+C in a terminal) end the
  // application as its quit item does: the exit hooks run, the windows and
  // the tray go, and the tray's icon files with it.
  const auto on_signal = +[](gpointer data) -> gboolean {
    log::info(kTarget, "quit requested by a signal");
    static_cast<GtkApp*>(data)->exit(0);
    // GLib calls this from the main loop, not in signal context, so logging and posting are
    // allowed. The source stays installed and is removed by its id after the loop; a repeated
    // signal changes nothing because of exiting_.
    return G_SOURCE_CONTINUE;
  };
  const guint term_source = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint interrupt_source = g_unix_signal_add(SIGINT, on_signal, this);

  gtk_main();
  g_source_remove(term_source);
  g_source_remove(interrupt_source);
  // From here on, other threads can no longer queue work for windows that are about to go.
  gate_->close();
  run_teardown_hooks();
  // Destroying a window calls forget_window(), which locks the mutex and erases from the map.
  // Looping over the map itself would deadlock or invalidate the iterator, hence the copy.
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

Status open_display() {
  // Xlib's thread support has to be set up before the first Xlib call, so this precedes GTK's
  // opening of the display.
  x11::init_xlib_threads();
  if (wayland_session()) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    if (!display || !*display) {
      if (auto xwayland = xwayland_display("/tmp/.X11-unix", ::getuid())) {
        log::info(kTarget, "Wayland session without DISPLAY: using the XWayland display {}", *xwayland);
        ::setenv("DISPLAY", xwayland->c_str(), 1);
      }
    }
  }
  // Must come before GTK is initialised; otherwise GDK could choose its Wayland backend in a
  // Wayland session.
  gdk_set_allowed_backends("x11");
  int argc = 0;
  char** argv = nullptr;
  // Unlike gtk_init, this returns false instead of ending the process, so the caller can report
  // the reason.
  if (gtk_init_check(&argc, &argv)) return {};
  if (wayland_session()) {
    return make_error(
        "Murla runs on X11: this Wayland session has no XWayland display (DISPLAY is not set and no X server of "
        "this user was found). Start Murla in an X11 session, or enable XWayland.");
  }
  // With DISPLAY set to :5 the message ends in "cannot open the display ":5"."; with none it ends
  // in "(DISPLAY is not set)."
  const char* display = std::getenv("DISPLAY");
  return make_error(std::string("Murla runs on X11 and cannot open the display ") +
                    (display && *display ? std::string("\"") + display + "\"" : "(DISPLAY is not set)") + ".");
}

int run(const Builder& builder, AppConfig config, std::vector<std::string> args) {
  if (auto opened = open_display(); !opened) fatal("failed to initialise GTK: " + opened.error().text);
  gdk_set_program_class(config.identity.identifier.c_str());  // WM_CLASS names the application id
  // Checked before GtkApp is built, because its constructor dereferences the pointer.
  if (config.assets == nullptr) fatal("the application has no embedded assets");
  // Copied because args is moved into the application below, and a restart needs them after the
  // loop.
  const std::vector<std::string> restart_args = args;
  const std::filesystem::path executable = running_executable();
  GtkApp app(builder, std::move(config), std::move(args));
  const int status = app.run();
  if (app.restart_after_loop()) start_new_copy(executable, restart_args);
  return status;
}

}  // namespace murla::platform::gtk
