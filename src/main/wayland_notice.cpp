#include "main/wayland_notice.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/logging.h"
#include "platform/app.h"
#include "platform/display_session.h"

namespace murla::wayland_notice {

void show_once(platform::App& app, const std::filesystem::path& data_dir) {
  if (!platform::wayland_session()) return;
  log::warn("murla",
            "Wayland session: Murla runs on XWayland; the trigger comes from the desktop's GlobalShortcuts portal or a "
            "shortcut running `murla --toggle` (else only while an X11 application has the focus); text insertion "
            "reaches X11 applications and the native ones on the accessibility bus");
  const auto marker = data_dir / kShownMarker;
  struct stat info {};
  if (::lstat(marker.c_str(), &info) == 0) return;
  if (auto written = fs::write_private_file(marker, "shown\n"); !written) {
    log::warn("murla", "The Wayland notice's marker could not be written: {}", written.error().text);
  }
  platform::MessageDialogRequest request;
  request.title = kTitle;
  request.message = kMessage;
  request.kind = "warning";
  request.yes_label = "知道了";
  app.dialogs().message(request, [](const std::optional<std::string>&) {});
}

}  // namespace murla::wayland_notice
