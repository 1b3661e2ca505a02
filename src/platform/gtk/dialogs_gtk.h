#pragma once
// Message and save dialogs, and the clipboard, on GTK.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/services.h"
#include "platform/wayland/data_control_clipboard.h"

namespace murla::platform::gtk {

class SystemDialogs final : public Dialogs {
 public:
  // `parent` names the window the dialogs belong to (may return null).
  // `on_main_thread` tells whether the caller is on the main thread, `post`
  // runs a task there (false once the loop is gone) and `loop_open` whether
  // the loop still runs.
  SystemDialogs(std::function<bool()> on_main_thread, std::function<bool(std::function<void()>)> post,
                std::function<bool()> loop_open, std::function<void*()> parent)
      : on_main_thread_(std::move(on_main_thread)),
        post_(std::move(post)),
        loop_open_(std::move(loop_open)),
        parent_(std::move(parent)) {}
  void message(const MessageDialogRequest& request, MessageDialogAnswer answer) override;
  void save(const SaveDialogRequest& request, SaveDialogAnswer answer) override;
  std::optional<std::string> save_blocking(const SaveDialogRequest& request) override;

 private:
  std::function<bool()> on_main_thread_;
  std::function<bool(std::function<void()>)> post_;
  std::function<bool()> loop_open_;
  std::function<void*()> parent_;  // a GtkWindow*
  // The folder each save dialog (by its title) last saved into, for the
  // life of the process; touched on the main thread only, shared with the
  // answers of dialogs still open.
  std::shared_ptr<std::map<std::string, std::string>> last_save_folders_ =
      std::make_shared<std::map<std::string, std::string>>();
};

// A message dialog shown before the application runs (GTK initialised, no
// window of ours yet), on the main thread: blocks in a loop of its own until
// the user answers. The label of the pressed button, as for
// SystemDialogs::message.
std::optional<std::string> message_before_start(const MessageDialogRequest& request);

// The X11 clipboard, and in a Wayland session the compositor's as well, so
// that native windows paste the same text.
class SystemClipboard final : public Clipboard {
 public:
  Status write_text(const std::string& text) override;
  Result<std::optional<std::string>> read_text() override;
  Status write_primary_text(const std::string& text) override;

 private:
  wayland::DataControlClipboard wayland_clipboard_;
};

}  // namespace murla::platform::gtk
