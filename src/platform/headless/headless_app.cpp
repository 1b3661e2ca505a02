/*
 * Simulates an application's windows, trays and command replies in memory, with the constructing
 * thread acting as the main thread. Window operations go through on_main, where they add to the
 * window's log and change plain fields. Other threads hand work over through queue_, which is
 * drained only when the main thread calls run_pending, run_until or invoke. Windows live in
 * windows_ under their label, and closing one passes through handle_close and handle_destroy,
 * which tell the builder's handler. After construction, start() creates the configured windows;
 * exit and restart stop the queue from accepting new tasks.
 */
#include "platform/headless/headless_app.h"

#include "platform/framework_commands.h"

namespace murla::platform::headless {

// The fields below read config_, not the moved-from parameter, which works because config_ is
// declared before them. A window that starts visible counts as loaded even with
// load_page_at_creation off.
HeadlessWindow::HeadlessWindow(App& app, WindowConfig config)
    : app_(app),
      config_(std::move(config)),
      title_(config_.title),
      size_(config_.inner_size),
      visible_(config_.visible),
      focusable_(config_.focusable),
      always_on_top_(config_.always_on_top),
      page_loaded_(config_.load_page_at_creation || config_.visible) {
  focused_ = visible_ && config_.focused && focusable_;
}

Status HeadlessWindow::record(const char* operation) {
  // Failing here also stops the caller from changing any state, so a destroyed window keeps its
  // last fields and log.
  if (destroyed_) return make_error("window '" + config_.label + "' no longer exists");
  operations_.emplace_back(operation);
  return {};
}

// Runs `op` on the main thread: at once there, posted from other threads
// (the operation's own failure is then not reported).
template <class Op>
Status HeadlessWindow::on_main(Op op) {
  if (!app_.on_main_thread()) {
    auto& app = static_cast<HeadlessApp&>(app_);
    // The task carries the label and looks the window up again when it runs, so one destroyed
    // meanwhile is skipped. Holding `w` keeps the window alive even while `op` removes it from the
    // map.
    return app.post_main_thread_task([&app, label = config_.label, op] {
      if (auto w = app.headless_window(label)) (void)op(*w);
    });
  }
  return op(*this);
}

// Logs the operation before `body` runs; when record fails, `body` is skipped. The [=] capture
// copies arguments such as a title, because a posted operation can run after the caller's
// reference has ended.
#define MURLA_HEADLESS_OP(name, body)          \
  on_main([=](HeadlessWindow& w) -> Status {   \
    if (auto s = w.record(name); !s) return s; \
    body;                                      \
    return {};                                 \
  })

// Showing does not give focus, whereas hiding takes it away but leaves the page loaded.
Status HeadlessWindow::show() { return MURLA_HEADLESS_OP("show", w.visible_ = true; w.page_loaded_ = true); }
Status HeadlessWindow::hide() { return MURLA_HEADLESS_OP("hide", w.visible_ = false; w.focused_ = false); }
Status HeadlessWindow::set_focus() {
  return MURLA_HEADLESS_OP(
      "set_focus", w.page_loaded_ = true; if (w.focusable_) {
        w.visible_ = true;
        w.focused_ = true;
      });
}
Status HeadlessWindow::unminimize() { return MURLA_HEADLESS_OP("unminimize", w.minimized_ = false); }
Status HeadlessWindow::minimize() { return MURLA_HEADLESS_OP("minimize", w.minimized_ = true); }
Status HeadlessWindow::close() {
  return MURLA_HEADLESS_OP("close", static_cast<HeadlessApp&>(w.app_).handle_close(w.config_.label));
}
Status HeadlessWindow::destroy() {
  return MURLA_HEADLESS_OP("destroy", static_cast<HeadlessApp&>(w.app_).handle_destroy(w.config_.label));
}
// Getters read the field directly, so a change posted from another thread shows only after the
// main thread has run it.
Result<bool> HeadlessWindow::is_visible() const { return visible_; }
Result<bool> HeadlessWindow::is_minimized() const { return minimized_; }
Status HeadlessWindow::set_size(WindowSize size) { return MURLA_HEADLESS_OP("set_size", w.size_ = size); }
Result<WindowSize> HeadlessWindow::inner_size() const { return size_; }
// Nothing moves: position_ keeps its value and only the log shows the call.
Status HeadlessWindow::center() { return MURLA_HEADLESS_OP("center", (void)0); }
Status HeadlessWindow::set_title(const std::string& title) { return MURLA_HEADLESS_OP("set_title", w.title_ = title); }
Status HeadlessWindow::set_always_on_top(bool on) {
  return MURLA_HEADLESS_OP("set_always_on_top", w.always_on_top_ = on);
}
Status HeadlessWindow::set_focusable(bool focusable) {
  // Turning focusable off drops the focus; turning it on again does not bring it back.
  return MURLA_HEADLESS_OP("set_focusable", w.focusable_ = focusable; if (!focusable) w.focused_ = false);
}
Status HeadlessWindow::toggle_maximize() { return MURLA_HEADLESS_OP("toggle_maximize", w.maximized_ = !w.maximized_); }
Status HeadlessWindow::set_position(int x, int y) {
  // The parentheses keep the comma between x and y from splitting the macro argument in two.
  return MURLA_HEADLESS_OP("set_position", w.position_ = (WindowPosition{x, y}));
}
Status HeadlessWindow::set_ignore_cursor_events(bool ignore) {
  return MURLA_HEADLESS_OP("set_ignore_cursor_events", w.ignores_cursor_ = ignore);
}
Status HeadlessWindow::set_icon(const IconSet&) { return MURLA_HEADLESS_OP("set_icon", (void)0); }
Status HeadlessWindow::load_page() {
  return on_main([](HeadlessWindow& w) -> Status {
    // Checked before record, which the macro would call first, so loading an already loaded page
    // leaves no log entry.
    if (w.page_loaded_) return {};
    if (auto s = w.record("load_page"); !s) return s;
    w.page_loaded_ = true;
    return {};
  });
}

#undef MURLA_HEADLESS_OP

void HeadlessWindow::evaluate_async(const std::string&, std::function<void(Result<std::string>)> done) {
  // The callback runs before this method returns, on the caller's thread.
  done(make_error("headless windows have no page to run scripts in"));
}

void HeadlessWindow::when_first_content_painted(std::chrono::milliseconds limit, std::function<void(bool)> done) {
  // No timer is started; the limit is only kept for first_paint_limit to report.
  paint_limit_ = limit;
  paint_done_ = std::move(done);
}

bool HeadlessWindow::answer_first_paint(bool painted) {
  if (!paint_done_) return false;
  // The wait is cleared before the callback runs, so the callback may register a new one. The
  // explicit nullptr is needed because a moved-from std::function has an unspecified state.
  auto done = std::move(paint_done_);
  paint_done_ = nullptr;
  done(painted);
  return true;
}

// The App base is built first, so it takes the states from `builder` before builder_ moves it
// away.
HeadlessApp::HeadlessApp(Builder builder, AppConfig config, std::vector<std::string> args)
    : App(builder.states(), std::move(config), std::move(args)),
      builder_(std::move(builder)),
      main_thread_(std::this_thread::get_id()) {}

HeadlessApp::~HeadlessApp() {
  {
    // Tasks still queued are dropped unrun. The lock ends before the teardown hooks, since a hook
    // that posts a task takes the same mutex and gets an error.
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
    queue_.clear();
  }
  run_teardown_hooks();
}

Status HeadlessApp::start() {
  // Windows come before the setup step so that it can find them by label. The first failure ends
  // the start and leaves the windows made so far in place.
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
  // On the main thread the task runs at once, ahead of anything queued, and with the mutex
  // released so that it can post further tasks.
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
      // The lock covers only taking one task. The task itself runs unlocked and may post, and
      // tasks that other threads add meanwhile run in this same pass.
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

bool HeadlessApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The deadline is fixed once: with 100 ms, a task arriving after 60 ms that leaves `done` false
  // does not restart the wait, which still ends at 100.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(queue_mutex_);
    // Only a posted task wakes this wait, so a condition that changes without one is noticed at
    // the deadline. The lock must go before the last run_pending, which takes it again.
    if (!queue_ready_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) {
      lock.unlock();
      run_pending();
      return done();
    }
  }
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowConfig& config) {
  // windows_ has no mutex, so changes to it belong on the main thread.
  if (!on_main_thread()) return make_error("windows can only be created on the main thread");
  if (windows_.count(config.label)) return make_error("a window with the label '" + config.label + "' already exists");
  auto window = std::make_shared<HeadlessWindow>(*this, config);
  windows_.emplace(config.label, window);
  return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> HeadlessApp::window(std::string_view label) const { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(std::string_view label) const {
  // The map's default comparator cannot search by string_view, hence the temporary string.
  const auto it = windows_.find(std::string(label));
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::vector<std::string> labels;
  // Labels come out in the map's sorted order, not in order of creation.
  for (const auto& [label, _] : windows_) labels.push_back(label);
  return labels;
}

// Event and payload are copied because the task may outlive the call. The receivers are the
// windows that exist when it runs.
void HeadlessApp::emit(std::string_view event, const Json& payload) {
  (void)post_main_thread_task([this, event = std::string(event), payload] {
    for (auto& [_, w] : windows_) w->record_event({event, payload});
  });
}

void HeadlessApp::set_null_answer(std::string_view command, bool null_answer) {
  std::lock_guard lock(null_answers_mutex_);
  null_answers_.insert_or_assign(std::string(command), null_answer);
}

bool HeadlessApp::answers_null(std::string_view command) const {
  std::lock_guard lock(null_answers_mutex_);
  // null_answers_ uses std::less<>, so the view is looked up without a copy.
  const auto it = null_answers_.find(command);
  return it != null_answers_.end() && it->second;
}

void HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  (void)post_main_thread_task([this, label = std::string(label), event = std::string(event), payload] {
    if (auto w = headless_window(label)) w->record_event({event, payload});
  });
}

void HeadlessApp::exit(int code) {
  (void)post_main_thread_task([this, code] {
    // The first exit wins: if another thread queues exit(3) and then exit(0), the second task
    // finds a code and returns, leaving 3.
    if (exit_code_) return;
    // Hooks run before loop_gone_ is set and without the mutex, so they can still post tasks.
    // Tasks already queued stay runnable afterwards.
    run_exit_hooks();
    exit_code_ = code;
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
  });
}

std::shared_ptr<std::optional<Json>> HeadlessApp::invoke_async(const std::string& label, const std::string& command,
                                                               Json args, bool app_page) {
  // The slot is shared with the responder, so a reply arriving after invoke has timed out still
  // writes to live memory.
  auto answer = std::make_shared<std::optional<Json>>();
  Responder responder([answer](Json envelope) { *answer = std::move(envelope); },
                      [this](std::function<void()> task) {
                        // After the loop is gone the reply has nowhere to go.
                        (void)post_main_thread_task(std::move(task));
                      });
  CommandRequest request{command, std::move(args), label};
  // Framework commands are tried first, even for foreign pages, and receive app_page to decide
  // with. The builder's handler is reached only by the application's own pages.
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
  // The key comes from the tray because `config` has been moved from.
  trays_.emplace(tray->id(), tray);
  return std::shared_ptr<Tray>(tray);
}

std::shared_ptr<Tray> HeadlessApp::tray(std::string_view id) const { return headless_tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::headless_tray(std::string_view id) const {
  const auto it = trays_.find(std::string(id));
  return it == trays_.end() ? nullptr : it->second;
}

void HeadlessApp::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  // An unknown tray or an unset callback makes this do nothing.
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
    // The code equals that of exit(0); restart_requested_ tells the two apart.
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

// Skips HeadlessWindow::close, so the log gains no "close" entry.
void HeadlessApp::request_close(const std::string& label) { handle_close(label); }

void HeadlessApp::handle_close(const std::string& label) {
  if (!headless_window(label)) return;
  WindowEvent event{label, WindowEventKind::CloseRequested};
  if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
  // The handler refuses by setting prevent_close on the event. HeadlessWindow::destroy goes
  // straight to handle_destroy and cannot be refused.
  if (!event.prevent_close) handle_destroy(label);
}

void HeadlessApp::handle_destroy(const std::string& label) {
  // `label` may refer to this window's own config, so `w` must keep the window alive past the
  // erase.
  auto w = headless_window(label);
  if (!w) return;
  // Marked and erased before the event, so the handler no longer finds the window, and operations
  // through a kept pointer fail.
  w->destroyed_ = true;
  w->visible_ = false;
  windows_.erase(label);
  WindowEvent event{label, WindowEventKind::Destroyed};
  if (builder_.window_event_handler()) builder_.window_event_handler()(*this, event);
}

}  // namespace murla::platform::headless
