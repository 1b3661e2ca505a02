#pragma once
// The headless backend of the desktop framework: no display, windows that
// record what is done to them, pages that tests drive by hand. The thread
// that creates the application is its main thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/builder.h"

namespace murla::platform::headless {

struct RecordedEvent {
  std::string event;
  Json payload;
};

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(App& app, WindowConfig config);

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }

  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status unminimize() override;
  Status minimize() override;
  Status close() override;
  Status destroy() override;
  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Status set_size(WindowSize size) override;
  Result<WindowSize> inner_size() const override;
  Result<WindowPosition> outer_position() const override { return position_; }
  Result<WindowSize> outer_size() const override { return size_; }
  Status center() override;
  Status set_title(const std::string& title) override;
  Status set_always_on_top(bool on) override;
  Status set_focusable(bool focusable) override;
  Status toggle_maximize() override;
  Status set_position(int x, int y) override;
  WindowPosition position() const { return position_; }
  Status set_ignore_cursor_events(bool ignore) override;
  void evaluate_async(const std::string& body, std::function<void(Result<std::string>)> done) override;
  Status set_icon(const IconSet& icon) override;
  Status load_page() override;
  // The wait is kept until a test answers it (answer_first_paint).
  void when_first_content_painted(std::chrono::milliseconds limit, std::function<void(bool painted)> done) override;

  // What tests read back.
  bool page_loaded() const { return page_loaded_; }
  // The limit of the pending first-paint wait, if one is pending.
  std::optional<std::chrono::milliseconds> first_paint_limit() const {
    return paint_done_ ? std::optional(paint_limit_) : std::nullopt;
  }
  // Answers the pending first-paint wait as the page (true) or its time
  // limit (false) would; false when none is pending.
  bool answer_first_paint(bool painted);
  bool visible() const { return visible_; }
  bool focused() const { return focused_; }
  bool focusable() const { return focusable_; }
  bool ignores_cursor() const { return ignores_cursor_; }
  bool always_on_top() const { return always_on_top_; }
  bool destroyed() const { return destroyed_; }
  const std::string& title() const { return title_; }
  // Every operation in order: "show", "hide", "set_focus", "close", ...
  const std::vector<std::string>& operations() const { return operations_; }
  const std::vector<RecordedEvent>& events() const { return events_; }
  void record_event(RecordedEvent event) { events_.push_back(std::move(event)); }

 private:
  friend class HeadlessApp;
  Status record(const char* operation);
  template <class Op>
  Status on_main(Op op);

  App& app_;
  WindowConfig config_;
  std::string title_;
  WindowSize size_;
  WindowPosition position_;
  bool visible_;
  bool focused_ = false;
  bool focusable_;
  bool minimized_ = false;
  bool maximized_ = false;
  bool always_on_top_;
  bool ignores_cursor_ = false;
  bool destroyed_ = false;
  bool page_loaded_;
  std::function<void(bool)> paint_done_;
  std::chrono::milliseconds paint_limit_{0};
  std::vector<std::string> operations_;
  std::vector<RecordedEvent> events_;
};

class HeadlessTray final : public Tray {
 public:
  explicit HeadlessTray(TrayConfig config) : config_(std::move(config)) {}
  const std::string& id() const override { return config_.id; }
  Status set_tooltip(const std::string& tooltip) override {
    config_.tooltip = tooltip;
    return {};
  }
  Status set_menu(std::vector<TrayMenuItem> menu) override {
    config_.menu = std::move(menu);
    ++menu_updates_;
    return {};
  }
  Status set_label(const std::string& label) override {
    label_ = label;
    ++label_updates_;
    return {};
  }
  const std::string& tooltip() const { return config_.tooltip; }
  const std::string& label() const override { return label_; }
  const std::vector<TrayMenuItem>& menu() const override { return config_.menu; }
  // How often set_menu and set_label were called.
  int menu_updates() const { return menu_updates_; }
  int label_updates() const { return label_updates_; }
  const TrayConfig& config() const { return config_; }

 private:
  TrayConfig config_;
  std::string label_;
  int menu_updates_ = 0;
  int label_updates_ = 0;
};

// Dialogs that answer from a script the test writes beforehand; each request
// is recorded. An unscripted dialog answers as dismissed.
class ScriptedDialogs final : public Dialogs {
 public:
  void message(const MessageDialogRequest& request, MessageDialogAnswer answer) override {
    messages.push_back(request);
    std::optional<std::string> pressed;
    if (!message_answers.empty()) {
      pressed = message_answers.front();
      message_answers.pop_front();
    }
    answer(pressed);
  }
  void save(const SaveDialogRequest& request, SaveDialogAnswer answer) override {
    saves.push_back(request);
    std::optional<std::string> path;
    if (!save_answers.empty()) {
      path = save_answers.front();
      save_answers.pop_front();
    }
    answer(path);
  }
  std::optional<std::string> save_blocking(const SaveDialogRequest& request) override {
    std::optional<std::string> chosen;
    save(request, [&chosen](std::optional<std::string> path) { chosen = std::move(path); });
    return chosen;
  }
  std::deque<std::optional<std::string>> message_answers;
  std::deque<std::optional<std::string>> save_answers;
  std::vector<MessageDialogRequest> messages;
  std::vector<SaveDialogRequest> saves;
};

class MemoryClipboard final : public Clipboard {
 public:
  Status write_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (refuse_writes_) return make_error("the clipboard refused the text");
    text_ = text;
    return {};
  }
  // Tests: every later write is refused; how many writes were tried.
  void refuse_writes(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = refuse;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  Result<std::optional<std::string>> read_text() override {
    std::lock_guard lock(mutex_);
    return text_;
  }
  Status write_primary_text(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (refuse_writes_) return make_error("the clipboard refused the text");
    primary_ = text;
    return {};
  }
  std::optional<std::string> primary_text() const {
    std::lock_guard lock(mutex_);
    return primary_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> primary_;
  bool refuse_writes_ = false;
  int writes_ = 0;
};

class MemoryAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Status enable() override {
    enabled = true;
    return {};
  }
  Status disable() override {
    enabled = false;
    return {};
  }
  bool enabled = false;
};

class HeadlessApp final : public App {
 public:
  HeadlessApp(Builder builder, AppConfig config, std::vector<std::string> args = {});
  ~HeadlessApp() override;

  // Creates the configured windows and runs the setup step.
  Status start();

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Status post_main_thread_task(std::function<void()> task) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void set_null_answer(std::string_view command, bool null_answer) override;
  // What the pages were last told of the command's null answer; false when
  // nothing was said. The headless pages still send every command.
  bool answers_null(std::string_view command) const;
  void exit(int code) override;
  Result<std::shared_ptr<Tray>> create_tray(TrayConfig config) override;
  std::shared_ptr<Tray> tray(std::string_view id) const override;
  std::optional<DisplayInfo> primary_display() const override { return display_; }
  // Tests choose the display; a 1920 × 1080 one at scale 1 unless set.
  void set_primary_display(std::optional<DisplayInfo> display) { display_ = display; }
  Dialogs& dialogs() override { return dialogs_; }
  Clipboard& clipboard() override { return clipboard_; }
  MemoryClipboard& memory_clipboard() { return clipboard_; }
  Autostart& autostart() override { return autostart_; }

  ScriptedDialogs& scripted_dialogs() { return dialogs_; }
  MemoryAutostart& memory_autostart() { return autostart_; }
  std::shared_ptr<HeadlessTray> headless_tray(std::string_view id) const;
  // The user picks a tray menu item or acts on the tray icon.
  void choose_tray_item(const std::string& tray_id, const std::string& item_id);
  void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
  // Headless: runs the exit hooks, records the restart and ends the loop.
  void restart() override;
  bool restart_requested() const { return restart_requested_; }

  // Runs the main-thread tasks queued so far (main thread only).
  void run_pending();
  // Runs main-thread tasks until `done` holds or the time-out passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // The page of window `label` sends a command without waiting; the envelope
  // appears in the returned slot once the reply reaches the main thread.
  std::shared_ptr<std::optional<Json>> invoke_async(const std::string& label, const std::string& command,
                                                    Json args = Json::object(), bool app_page = true);
  // The same, waiting for the envelope.
  Json invoke(const std::string& label, const std::string& command, Json args = Json::object(), bool app_page = true,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The user closes the window from its frame: the window-event handler may refuse.
  void request_close(const std::string& label);

  std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  friend class HeadlessWindow;
  void handle_close(const std::string& label);
  void handle_destroy(const std::string& label);

  Builder builder_;
  std::thread::id main_thread_;
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  bool loop_gone_ = false;
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::map<std::string, std::shared_ptr<HeadlessTray>> trays_;
  ScriptedDialogs dialogs_;
  std::optional<DisplayInfo> display_ = DisplayInfo{1920, 1080, 1.0};
  MemoryClipboard clipboard_;
  MemoryAutostart autostart_;
  std::optional<int> exit_code_;
  bool restart_requested_ = false;
  mutable std::mutex null_answers_mutex_;
  std::map<std::string, bool, std::less<>> null_answers_;
};

}  // namespace murla::platform::headless
