#include "platform/gtk/gtk_window.h"

#include <chrono>
#include <exception>
#include <future>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "platform/display_session.h"
#include "platform/gtk/pixbuf.h"
#include "platform/gtk/web_view.h"
#include "platform/origin.h"

namespace murla::platform::gtk {
namespace {

constexpr std::string_view kTarget = "murla::platform";

using CairoRegionPtr = std::unique_ptr<cairo_region_t, glib::ReleaseWith<cairo_region_destroy>>;

// A window the user may not resize keeps exactly the size it is given. GTK's
// own non-resizable windows never get smaller than their default size (it
// becomes the floor of the fixed size), so such a window is resizable for GTK
// and held by minimum and maximum hints equal to its size, set anew with
// every size (the window manager then offers no resizing either).
void fix_window_size(GtkWindow* win, WindowSize size) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = size.width;
  geometry.min_height = geometry.max_height = size.height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void apply_size_hints(GtkWindow* win, const WindowConfig& config) {
  gtk_window_set_default_size(win, config.inner_size.width, config.inner_size.height);
  if (!config.resizable) return fix_window_size(win, config.inner_size);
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
}

void apply_frame(GtkWidget* widget, const WindowConfig& config) {
  GtkWindow* win = GTK_WINDOW(widget);
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // Non-resizable windows hold their size by hints (fix_window_size).
  gtk_window_set_resizable(win, TRUE);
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
  if (!config.focusable && wayland_session()) {
    // On XWayland a compositor may give the keyboard to a window it manages
    // as soon as it maps, whatever its input hint says (sway does), and the
    // keys of the user's window would go nowhere: a window that takes no
    // focus is left unmanaged, as a notification, which is never given the
    // keyboard (and is drawn above the managed windows).
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    const auto unmanaged =
        +[](GtkWidget* realized, gpointer) { gdk_window_set_override_redirect(gtk_widget_get_window(realized), TRUE); };
    if (gtk_widget_get_realized(widget)) {
      unmanaged(widget, nullptr);
    } else {
      g_signal_connect(widget, "realize", G_CALLBACK(unmanaged), nullptr);
    }
  }
  if (config.transparent) {
    // Without a compositing manager an RGBA window is not blended with what
    // lies below (its clear pixels show as black or as stale screen
    // content), so it keeps the screen's own visual and the web view draws
    // an opaque background (web_view.cpp).
    if (can_show_transparency(widget)) {
      gtk_widget_set_visual(widget, gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)));
      gtk_widget_set_app_paintable(widget, TRUE);
    } else {
      log::info(kTarget, "no compositing manager: the window '{}' is drawn opaque", config.label);
    }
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
  // After the title bar: setting one resets the title the window manager sees.
  gtk_window_set_title(win, config.title.c_str());
}

// Sends what is queued for the X server now: a window shown from a long
// main-thread task (the setup step) maps at once instead of when the task ends.
void flush_display(GtkWidget* widget) { gdk_display_flush(gtk_widget_get_display(widget)); }

// Resolves true once the page's performance timeline holds its first
// contentful paint (at once when it is there already).
constexpr const char* kFirstContentPaintScript = R"JS(
  return await new Promise((resolve) => {
    const painted = () => performance.getEntriesByName("first-contentful-paint").length > 0;
    if (painted()) return resolve(true);
    const observer = new PerformanceObserver(() => {
      if (!painted()) return;
      observer.disconnect();
      resolve(true);
    });
    observer.observe({ type: "paint", buffered: true });
  });
)JS";

// One wait for a page's first contentful paint: answered once, by the page
// or by its time limit, whichever comes first. Lives on the main thread.
struct PaintWait {
  std::function<void(bool painted)> done;
  guint timer = 0;

  PaintWait() = default;
  PaintWait(const PaintWait&) = delete;
  PaintWait& operator=(const PaintWait&) = delete;
  ~PaintWait() {
    if (timer != 0) g_source_remove(timer);
  }

  void answer(bool painted) {
    if (!done) return;
    if (timer != 0) g_source_remove(std::exchange(timer, 0));
    auto callback = std::move(done);
    done = nullptr;
    callback(painted);
  }
};

using WeakPaintWait = std::weak_ptr<PaintWait>;
void delete_weak_paint_wait(gpointer data) { delete static_cast<WeakPaintWait*>(data); }

class GtkWindowImpl final : public GtkWindowHandle, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(std::shared_ptr<MainLoopGate> gate, WindowConfig config, WindowCallbacks callbacks)
      : gate_(std::move(gate)), config_(std::move(config)), callbacks_(std::move(callbacks)) {}

  ~GtkWindowImpl() override {
    if (widget_ && !destroyed_) gtk_widget_destroy(widget_.get());
  }

  void load_and_show() override {
    if (config_.load_page_at_creation || config_.visible) start_loading();
    if (!config_.visible) return;
    if (config_.focused) {
      gtk_window_present(gtk_window());
    } else {
      gtk_widget_show(widget_.get());
    }
  }

  Status show() override {
    return on_main([this] {
      start_loading();
      gtk_widget_show(widget_.get());
      flush_display(widget_.get());
    });
  }

  Status hide() override {
    return on_main([this] { gtk_widget_hide(widget_.get()); });
  }

  Status set_focus() override {
    return on_main([this] {
      start_loading();
      gtk_window_present(gtk_window());
      flush_display(widget_.get());
    });
  }

  Status unminimize() override {
    return on_main([this] { gtk_window_deiconify(gtk_window()); });
  }

  Status minimize() override {
    return on_main([this] { gtk_window_iconify(gtk_window()); });
  }

  Status close() override {
    return on_main([this] { gtk_window_close(gtk_window()); });
  }

  Status destroy() override {
    return on_main([this] { gtk_widget_destroy(widget_.get()); });
  }

  Result<bool> is_visible() const override {
    return read_on_main<bool>([this] { return gtk_widget_get_visible(widget_.get()) == TRUE; });
  }

  Result<bool> is_minimized() const override {
    return read_on_main<bool>([this] {
      GdkWindow* gdk = gtk_widget_get_window(widget_.get());
      return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }

  Status set_size(WindowSize size) override {
    return on_main([this, size] {
      fix_page_size(size);
      if (!config_.resizable) fix_window_size(gtk_window(), size);
      gtk_window_resize(gtk_window(), size.width, size.height);
      if (GdkWindow* gdk = hidden_gdk_window()) gdk_window_resize(gdk, size.width, size.height);
    });
  }

  Result<WindowSize> inner_size() const override {
    return read_on_main<WindowSize>([this] { return current_inner_size(); });
  }

  Result<WindowPosition> outer_position() const override {
    return read_on_main<WindowPosition>([this] {
      WindowPosition position;
      gtk_window_get_position(gtk_window(), &position.x, &position.y);
      return position;
    });
  }

  Result<WindowSize> outer_size() const override {
    return read_on_main<WindowSize>([this] {
      GdkWindow* gdk = gtk_widget_get_window(widget_.get());
      if (!gdk) return current_inner_size();
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      return WindowSize{frame.width, frame.height};
    });
  }

  Status center() override {
    return on_main([this] {
      GdkDisplay* display = gtk_widget_get_display(widget_.get());
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (!monitor) monitor = gdk_display_get_monitor(display, 0);
      if (!monitor) return;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int w = 0, h = 0;
      gtk_window_get_size(gtk_window(), &w, &h);
      gtk_window_move(gtk_window(), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    });
  }

  Status set_title(const std::string& title) override {
    return on_main([this, title] { gtk_window_set_title(gtk_window(), title.c_str()); });
  }

  Status set_always_on_top(bool on) override {
    return on_main([this, on] { gtk_window_set_keep_above(gtk_window(), on); });
  }

  Status set_focusable(bool focusable) override {
    return on_main([this, focusable] {
      gtk_window_set_accept_focus(gtk_window(), focusable);
      gtk_window_set_focus_on_map(gtk_window(), focusable);
    });
  }

  Status toggle_maximize() override {
    return on_main([this] {
      if (gtk_window_is_maximized(gtk_window())) {
        gtk_window_unmaximize(gtk_window());
      } else {
        gtk_window_maximize(gtk_window());
      }
    });
  }

  Status set_position(int x, int y) override {
    return on_main([this, x, y] {
      gtk_window_move(gtk_window(), x, y);
      if (GdkWindow* gdk = hidden_gdk_window()) gdk_window_move(gdk, x, y);
    });
  }

  Status set_ignore_cursor_events(bool ignore) override {
    return on_main([this, ignore] {
      ignore_cursor_ = ignore;
      apply_input_shape();
    });
  }

  Status set_icon(const IconSet& icon) override {
    return on_main([this, icon] { apply_icon_list(gtk_window(), icon); });
  }

  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override {
    if (auto s = check(); !s) return done(s.take_error());
    // The awaited value comes back as JSON text so any result can cross.
    const std::string function = "return JSON.stringify(await (async () => {" + body + "})());";
    using Callback = std::function<void(Result<std::string>)>;
    auto boxed = std::make_unique<Callback>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
          glib::GErrorPtr error;
          auto value = glib::adopt(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, glib::ErrorOut(error)));
          if (!value) return (*callback)(make_error(glib::message_or(error, "the script failed")));
          glib::GCharPtr json(jsc_value_to_string(value.get()));
          (*callback)(std::string(json ? json.get() : "null"));
        },
        boxed.release());
  }

  Status load_page() override {
    return on_main([this] { start_loading(); });
  }

  void when_first_content_painted(std::chrono::milliseconds limit, std::function<void(bool)> done) override {
    if (auto s = check(); !s) return done(false);
    paint_wait_ = std::make_shared<PaintWait>();
    paint_wait_->done = std::move(done);
    paint_wait_->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        +[](gpointer data) -> gboolean {
          if (auto wait = static_cast<WeakPaintWait*>(data)->lock()) {
            wait->timer = 0;  // this source ends as it returns
            wait->answer(false);
          }
          return G_SOURCE_REMOVE;
        },
        new WeakPaintWait(paint_wait_), &delete_weak_paint_wait);
    watch_first_paint();
  }

  const std::string& label() const override { return config_.label; }
  WebKitWebView* view() const override { return view_; }
  bool destroyed() const override { return destroyed_; }
  void mark_destroyed() override { destroyed_ = true; }
  GtkWindow* gtk_window() const override { return GTK_WINDOW(widget_.get()); }

 private:
  friend class GtkWindowHandle;

  static GtkWindowImpl* handle_of(gpointer data) { return static_cast<GtkWindowImpl*>(data); }

  void start_loading() {
    if (page_requested_) return;
    page_requested_ = true;
    webkit_web_view_load_uri(view_, app_page_url(config_.page).c_str());
  }

  // Once the page's document is there (committed: the paint may come before
  // the load has finished), asks it for its first contentful paint on behalf
  // of the pending wait. A document that is replaced before it answers (a
  // reload after its web process ended) fails the script; the new one is
  // asked when it is committed.
  void watch_first_paint() {
    if (!paint_wait_ || !paint_wait_->done || !page_committed_) return;
    webkit_web_view_call_async_javascript_function(
        view_, kFirstContentPaintScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<WeakPaintWait> weak(static_cast<WeakPaintWait*>(data));
          glib::GErrorPtr error;
          auto value = glib::adopt(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, glib::ErrorOut(error)));
          auto wait = weak->lock();
          if (!wait) return;
          if (value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get())) wait->answer(true);
        },
        new WeakPaintWait(paint_wait_));
  }

  // The X window of a window that is hidden, null while it is shown or has
  // none yet. A hidden window keeps its X window where and as large as it
  // last was; GTK changes that only when it shows the window again, and
  // only where its own last request differs from the new one. A change
  // made while the window was shown may never have become one of GTK's
  // requests (a move of a shown window, a size still queued when it was
  // hidden): a window moved or sized while shown, hidden, and given its
  // earlier place and size again would then appear with the shown one's.
  // So the place and size of a hidden window go to its X window at once.
  GdkWindow* hidden_gdk_window() const {
    GtkWidget* widget = widget_.get();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return gdk != nullptr && !gtk_widget_get_mapped(widget) ? gdk : nullptr;
  }

  // An empty input shape lets every click pass to the windows below. A
  // window that is not realized yet (a prepared, never shown one) has no X
  // window to shape: the shape is applied when it is realized, and again
  // once it is mapped, since GTK's own mapping work replaces a shape set
  // before (the window manager then takes the clicks in its frame).
  void apply_input_shape() {
    GdkWindow* gdk = gtk_widget_get_window(widget_.get());
    if (!gdk) return;
    if (ignore_cursor_) {
      CairoRegionPtr empty(cairo_region_create());
      gdk_window_input_shape_combine_region(gdk, empty.get(), 0, 0);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }

  void build(WebKitWebContext* context) {
    // GTK keeps top-level windows in its own list; this reference is ours.
    widget_ = glib::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    apply_size_hints(gtk_window(), config_);
    apply_frame(widget_.get(), config_);

    view_ = new_app_web_view(context, config_);
    // The minimum is the page's, not the frame's: the title bar comes on top.
    if (config_.min_inner_size) {
      gtk_widget_set_size_request(GTK_WIDGET(view_), config_.min_inner_size->width, config_.min_inner_size->height);
    }
    fix_page_size(config_.inner_size);
    gtk_container_add(GTK_CONTAINER(widget_.get()), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    connect_signals();
  }

  void connect_signals() {
    g_signal_connect(webkit_web_view_get_user_content_manager(view_), "script-message-with-reply-received::murla",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       auto* w = handle_of(data);
                       if (!w->view_ || !w->callbacks_.script_message) return FALSE;
                       try {
                         return w->callbacks_.script_message(w->config_.label, w->view_, value, reply) ? TRUE : FALSE;
                       } catch (const std::exception& error) {
                         // Whatever a page sends must not end the process.
                         log::error(kTarget, "a command from the page failed: {}", error.what());
                         return FALSE;
                       }
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       auto* w = handle_of(data);
                       w->page_committed_ = true;
                       w->watch_first_paint();
                     }),
                     this);
    g_signal_connect_after(widget_.get(), "realize",
                           G_CALLBACK(+[](GtkWidget*, gpointer data) { handle_of(data)->apply_input_shape(); }), this);
    g_signal_connect_after(widget_.get(), "map-event",
                           G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             handle_of(data)->apply_input_shape();
                             return FALSE;
                           }),
                           this);
    g_signal_connect(widget_.get(), "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = handle_of(data);
                       return w->callbacks_.close_requested && w->callbacks_.close_requested(w->config_.label);
                     }),
                     this);
    g_signal_connect(widget_.get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = handle_of(data);
                       if (w->callbacks_.destroyed) w->callbacks_.destroyed(w->config_.label);
                     }),
                     this);
    // The standard application shortcuts: Ctrl+Q quits, Ctrl+W asks the
    // window to close (the close policy decides what that means).
    g_signal_connect(widget_.get(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* key, gpointer data) -> gboolean {
                       auto* w = handle_of(data);
                       const auto modifiers = key->state & gtk_accelerator_get_default_mod_mask();
                       if (modifiers != GDK_CONTROL_MASK) return FALSE;
                       const guint keyval = gdk_keyval_to_lower(key->keyval);
                       if (keyval == GDK_KEY_q) {
                         if (w->callbacks_.quit) w->callbacks_.quit();
                         return TRUE;
                       }
                       if (keyval == GDK_KEY_w) {
                         gtk_window_close(GTK_WINDOW(widget));
                         return TRUE;
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(widget_.get(), "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = handle_of(data);
                       if (w->callbacks_.focused) w->callbacks_.focused(w->config_.label);
                       return FALSE;
                     }),
                     this);
  }

  Status check() const {
    if (!gate_->on_main_thread()) return make_error("window operations must run on the main thread");
    if (destroyed_ || !widget_) return make_error("window '" + config_.label + "' no longer exists");
    return {};
  }

  // A web view that asks for nothing asks for 200 x 200, which would be the
  // least size of a window held at its size: such a window's page asks for
  // exactly the size it is given.
  void fix_page_size(WindowSize size) {
    if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
  }

  WindowSize current_inner_size() const {
    WindowSize size;
    gtk_window_get_size(gtk_window(), &size.width, &size.height);
    return size;
  }

  // A query: GTK is only read on the main thread, so from another thread it
  // is asked there and waited for, a little.
  template <class T, class F>
  Result<T> read_on_main(F read) const {
    if (gate_->on_main_thread()) {
      if (auto s = check(); !s) return s.take_error();
      return read();
    }
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    auto self = shared_from_this();
    const Status posted = gate_->post([self, answer, read]() mutable {
      if (auto s = self->check(); !s) return answer->set_value(s.take_error());
      answer->set_value(read());
    });
    if (!posted) return posted.error();
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      return make_error("the main thread did not answer the window query");
    }
    return future.get();
  }

  template <class F>
  Status on_main(F&& f) {
    if (!gate_->on_main_thread()) {
      auto self = shared_from_this();
      return gate_->post([self, f = std::forward<F>(f)]() mutable {
        if (self->check()) f();
      });
    }
    if (auto s = check(); !s) return s;
    f();
    return {};
  }

  std::shared_ptr<MainLoopGate> gate_;
  WindowConfig config_;
  WindowCallbacks callbacks_;
  glib::GObjectPtr<GtkWidget> widget_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  bool destroyed_ = false;
  bool ignore_cursor_ = false;
  bool page_requested_ = false;
  bool page_committed_ = false;
  std::shared_ptr<PaintWait> paint_wait_;
};

}  // namespace

void apply_icon_list(GtkWindow* window, const IconSet& icon) {
  std::vector<glib::GObjectPtr<GdkPixbuf>> pixbufs;
  std::unique_ptr<GList, glib::ReleaseWith<g_list_free>> list;
  for (const auto& image : icon.images) {
    if (auto pixbuf = pixbuf_from(image)) {
      list.reset(g_list_append(list.release(), pixbuf.get()));
      pixbufs.push_back(std::move(pixbuf));
    }
  }
  if (!list) return;
  // GTK takes its own references of the pictures.
  if (window) {
    gtk_window_set_icon_list(window, list.get());
  } else {
    gtk_window_set_default_icon_list(list.get());
  }
}

std::shared_ptr<GtkWindowHandle> GtkWindowHandle::create(std::shared_ptr<MainLoopGate> gate, WindowConfig config,
                                                         WebKitWebContext* context, WindowCallbacks callbacks) {
  auto handle = std::make_shared<GtkWindowImpl>(std::move(gate), std::move(config), std::move(callbacks));
  handle->build(context);
  return handle;
}

}  // namespace murla::platform::gtk
