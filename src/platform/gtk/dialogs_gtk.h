#pragma once
// Message and save dialogs, and the clipboard, on GTK.

#include <functional>

#include "platform/services.h"

namespace murla::platform::gtk {

class SystemDialogs final : public Dialogs {
 public:
  // `parent` names the window the dialogs belong to (may return null).
  explicit SystemDialogs(std::function<void*()> parent) : parent_(std::move(parent)) {}
  void message(const MessageDialogRequest& request, MessageDialogAnswer answer) override;
  void save(const SaveDialogRequest& request, SaveDialogAnswer answer) override;

 private:
  std::function<void*()> parent_;  // a GtkWindow*
};

class SystemClipboard final : public Clipboard {
 public:
  Status write_text(const std::string& text) override;
  Result<std::optional<std::string>> read_text() override;
};

}  // namespace murla::platform::gtk
