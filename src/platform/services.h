#pragma once
// The desktop services that commands use through the application handle:
// the tray, dialogs, the clipboard and start at login.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_config.h"

namespace murla::platform {

class App;

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  static TrayMenuItem separator() { return {}; }
  bool is_separator() const { return id.empty(); }
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool button_up = true;
};

struct TrayConfig {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(App&, const std::string& item_id)> on_menu_item;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_tooltip(const std::string& tooltip) = 0;
  virtual Status set_menu(std::vector<TrayMenuItem> menu) = 0;
  // A short text beside the icon (empty removes it) where the tray can show
  // one: a StatusNotifier item's label. An XEmbed status icon shows none.
  virtual Status set_label(const std::string& label) = 0;
  // What the tray shows now (main thread), so that a caller can leave an
  // unchanged menu or label alone: a new menu is built and exported again.
  virtual const std::vector<TrayMenuItem>& menu() const = 0;
  virtual const std::string& label() const = 0;
};

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning" or "error"
  // Up to three custom button labels: yes, no, cancel. Without any, one "OK".
  std::optional<std::string> yes_label;
  std::optional<std::string> no_label;
  std::optional<std::string> cancel_label;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveDialogRequest {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

// The label of the pressed button (nullopt when the dialog was dismissed).
using MessageDialogAnswer = std::function<void(std::optional<std::string> pressed)>;
// The chosen path (nullopt when the user cancelled).
using SaveDialogAnswer = std::function<void(std::optional<std::string> path)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread; the answer arrives later, on the main thread.
  virtual void message(const MessageDialogRequest& request, MessageDialogAnswer answer) = 0;
  virtual void save(const SaveDialogRequest& request, SaveDialogAnswer answer) = 0;
  // The save dialog, blocking the calling thread until the user answers. On
  // the main thread it runs a nested loop; from another thread it shows the
  // dialog on the main thread and waits. nullopt: cancelled.
  virtual std::optional<std::string> save_blocking(const SaveDialogRequest& request) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Status write_text(const std::string& text) = 0;
  virtual Result<std::optional<std::string>> read_text() = 0;
  // The PRIMARY selection, which some terminals paste (xterm's Shift+Insert).
  virtual Status write_primary_text(const std::string& text) = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

}  // namespace murla::platform
