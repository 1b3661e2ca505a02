#include "platform/headless/headless_app.h"

#include "platform/framework_commands.h"

namespace murla::platform::headless {

HeadlessWindow::HeadlessWindow(App& app, WindowConfig config)
    : app_(app),
      config_(std::move(config)),
      title_(config_.title),
      size_(config_.inner_size),
      visible_(config_.visible),
      focusable_(config_.focusable),
      always_on_top_(config_.always_on_top) {
  focused_ = visible_ && config_.focused && focusable_;
}

Status HeadlessWindow::record(const char* operation) {
  if (!app_.on_main_thread()) return make_error("window operations must run on the main thread");
  if (destroyed_) return make_error("window '" + config_.label + "' no longer exists");
  operations_.emplace_back(operation);
  return {};
}

Status HeadlessWindow::show() {
  if (auto s = record("show"); !s) return s;
  visible_ = true;
  return {};
}
Status HeadlessWindow::hide() {
  if (auto s = record("hide"); !s) return s;
  visible_ = false;
  focused_ = false;
  return {};
}
Status HeadlessWindow::set_focus() {
  if (auto s = record("set_focus"); !s) return s;
  if (focusable_) {
    visible_ = true;
    focused_ = true;
  }
  return {};
}
Status HeadlessWindow::unminimize() {
  if (auto s = record("unminimize"); !s) return s;
  minimized_ = false;
  return {};
}
Status HeadlessWindow::minimize() {
  if (auto s = record("minimize"); !s) return s;
  minimized_ = true;
  return {};
}
Status HeadlessWindow::close() {
  if (auto s = record("close"); !s) return s;
  static_cast<HeadlessApp&>(app_).handle_close(config_.label);
  return {};
}
Status HeadlessWindow::destroy() {
  if (auto s = record("destroy"); !s) return s;
  static_cast<HeadlessApp&>(app_).handle_destroy(config_.label);
  return {};
}
Result<bool> HeadlessWindow::is_visible() const { return visible_; }
Result<bool> HeadlessWindow::is_minimized() const { return minimized_; }
Status HeadlessWindow::set_size(WindowSize size) {
  if (auto s = record("set_size"); !s) return s;
  size_ = size;
  return {};
}
Result<WindowSize> HeadlessWindow::inner_size() const { return size_; }
Status HeadlessWindow::center() { return record("center"); }
Status HeadlessWindow::set_title(const std::string& title) {
  if (auto s = record("set_title"); !s) return s;
  title_ = title;
  return {};
}
Status HeadlessWindow::set_always_on_top(bool on) {
  if (auto s = record("set_always_on_top"); !s) return s;
  always_on_top_ = on;
  return {};
}
Status HeadlessWindow::set_focusable(bool focusable) {
  if (auto s = record("set_focusable"); !s) return s;
  focusable_ = focusable;
  if (!focusable) focused_ = false;
  return {};
}
Status HeadlessWindow::toggle_maximize() {
  if (auto s = record("toggle_maximize"); !s) return s;
  maximized_ = !maximized_;
  return {};
}
Status HeadlessWindow::set_position(int x, int y) {
  if (auto s = record("set_position"); !s) return s;
  position_ = {x, y};
  return {};
}
Status HeadlessWindow::set_ignore_cursor_events(bool) { return record("set_ignore_cursor_events"); }
Status HeadlessWindow::set_icon(const RgbaImage&) { return record("set_icon"); }
void HeadlessWindow::evaluate_async(const std::string&, std::function<void(Result<std::string>)> done) {
  done(make_error("headless windows have no page to run scripts in"));
}

HeadlessApp::HeadlessApp(Builder builder, AppConfig config, std::vector<std::string> args)
    : App(builder.states(), std::move(config), std::move(args)),
      builder_(std::move(builder)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessApp::~HeadlessApp() {
  std::lock_guard lock(queue_mutex_);
  loop_gone_ = true;
  queue_.clear();
}

Status HeadlessApp::start() {
  for (const auto& config : this->config().windows) {
    if (auto created = create_window(config); !created) return created.take_error();
  }
  if (builder_.setup_step()) return builder_.setup_step()(*this);
  return {};
}

Status HeadlessApp::post_main_thread_task(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (loop_gone_) return make_error("the main thread's event loop is gone");
  }
  if (on_main_thread()) {
    task();
    return {};
  }
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_ready_.notify_all();
  return {};
}

void HeadlessApp::run_pending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

bool HeadlessApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(queue_mutex_);
    if (!queue_ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      lock.unlock();
      run_pending();
      return done();
    }
  }
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowConfig& config) {
  if (!on_main_thread()) return make_error("windows can only be created on the main thread");
  if (windows_.count(config.label)) return make_error("a window with the label '" + config.label + "' already exists");
  auto window = std::make_shared<HeadlessWindow>(*this, config);
  windows_.emplace(config.label, window);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) const { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) const {
  const auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
  (void)post_main_thread_task([this, event = std::string(event), payload] {
    for (auto& [_, w] : windows_) w->record_event({event, payload});
  });
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  (void)post_main_thread_task([this, label = std::string(label), event = std::string(event), payload] {
    if (auto w = headless_window(label)) w->record_event({event, payload});
  });
}

void HeadlessApp::exit(int code) {
  (void)post_main_thread_task([this, code] {
    if (exit_code_) return;
    run_exit_hooks();
    exit_code_ = code;
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
  });
}

std::shared_ptr<std::optional<Json>> HeadlessApp::invoke_async(const std::string& label, const std::string& command,
                                                               Json args, bool app_page) {
  auto answer = std::make_shared<std::optional<Json>>();
  Responder responder([answer](Json envelope) { *answer = std::move(envelope); },
                      [this](std::function<void()> task) {
                        // After the loop is gone the reply has nowhere to go.
                        (void)post_main_thread_task(std::move(task));
                      });
  CommandRequest request{command, std::move(args), label};
  if (is_framework_command(command)) {
    handle_framework_command(*this, request, responder, app_page);
  } else if (!app_page) {
    responder.reject("commands are answered only for the application's own pages");
  } else if (builder_.command_handler()) {
    builder_.command_handler()(*this, std::move(request), responder);
  } else {
    responder.reject("Command " + command + " not found");
  }
  return answer;
}

Result<std::shared_ptr<Tray>> HeadlessApp::create_tray(TrayConfig config) {
  if (!on_main_thread()) return make_error("the tray can only be created on the main thread");
  if (trays_.count(config.id)) return make_error("a tray with the id '" + config.id + "' already exists");
  auto tray = std::make_shared<HeadlessTray>(std::move(config));
  trays_.emplace(tray->id(), tray);
  return std::shared_ptr<Tray>(tray);
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) const { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::headless_tray(std::string_view id) const {
  const auto it = trays_.find(std::string(id));
  return it == trays_.end() ? nullptr : it->second;
}

void HeadlessApp::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  auto t = headless_tray(tray_id);
  if (t && t->config().on_menu_item) t->config().on_menu_item(*this, item_id);
}

void HeadlessApp::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
  auto t = headless_tray(tray_id);
  if (t && t->config().on_icon_event) t->config().on_icon_event(*this, event);
}

void HeadlessApp::restart() {
  (void)post_main_thread_task([this] {
    if (exit_code_) return;
    run_exit_hooks();
    restart_requested_ = true;
    exit_code_ = 0;
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
  });
}

Json HeadlessApp::invoke(const std::string& label, const std::string& command, Json args, bool app_page,
                         std::chrono::milliseconds timeout) {
  auto answer = invoke_async(label, command, std::move(args), app_page);
  run_until([&] { return answer->has_value(); }, timeout);
  return answer->has_value() ? **answer : error_envelope("no reply within the time-out");
}

void HeadlessApp::request_close(const std::string& label) { handle_close(label); }

void HeadlessApp::handle_close(const std::string& label) {
  if (!headless_window(label)) return;
  WindowEvent event{label, WindowEventKind::CloseRequested};
  if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
  if (!event.prevent_close) handle_destroy(label);
}

void HeadlessApp::handle_destroy(const std::string& label) {
  auto w = headless_window(label);
  if (!w) return;
  w->destroyed_ = true;
  w->visible_ = false;
  windows_.erase(label);
  WindowEvent event{label, WindowEventKind::Destroyed};
  if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
}

}  // namespace murla::platform::headless
