#pragma once
// On a Wayland session Murla runs on XWayland: the trigger comes from the
// desktop's GlobalShortcuts portal or a desktop shortcut that runs
// `murla --toggle` (otherwise the key is heard only while an X11 application
// has the focus), and text is inserted into X11 applications and into the
// native Wayland ones the accessibility bus shows; other native programs
// get the overlay's card. Start-up logs that every time and tells the user
// once per data folder, in a dialog.

#include <filesystem>

namespace murla::platform {
class App;
}

namespace murla::wayland_notice {

inline constexpr const char* kTitle = "Murla 在 Wayland 会话中运行";
inline constexpr const char* kMessage =
    "Murla 通过 XWayland 运行：语音触发键来自桌面的全局快捷键（KDE Plasma 5.27、GNOME 48 及以上），或来自运行 "
    "“murla --toggle” 的桌面快捷键；否则只在 X11 应用处于前台时生效。识别的文字可插入 X11 应用和无障碍总线上可见的 "
    "Wayland 原生应用；在其他原生应用中会显示在浮窗卡片上，可复制后粘贴。";
// Beside the store: once it exists, the dialog is not shown again.
inline constexpr const char* kShownMarker = "wayland-notice-shown";

// On a Wayland session: logs the limit and, when the marker is missing in
// `data_dir`, shows the dialog and writes the marker. Elsewhere nothing.
void show_once(platform::App& app, const std::filesystem::path& data_dir);

}  // namespace murla::wayland_notice
