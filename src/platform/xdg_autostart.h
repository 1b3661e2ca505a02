#pragma once
// Start at login through the XDG autostart folder: a desktop entry
// "Murla.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// that starts the executable with the configured arguments and carries the
// application's icon. The entry plays the part of the launch agent, so its
// errors are the launch agent's texts.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services.h"

namespace murla::platform {

inline constexpr std::string_view kAutostartFolderMissingError = "无法定位用户 LaunchAgents 目录";
inline constexpr std::string_view kAutostartReadError = "读取 Murla LaunchAgent 失败: ";
inline constexpr std::string_view kAutostartSymlinkError = "拒绝修改符号链接形式的 Murla LaunchAgent";
inline constexpr std::string_view kAutostartCreateError = "创建临时 LaunchAgent 失败: ";
inline constexpr std::string_view kAutostartWriteError = "写入临时 LaunchAgent 失败: ";
inline constexpr std::string_view kAutostartSyncError = "同步临时 LaunchAgent 失败: ";
inline constexpr std::string_view kAutostartReplaceError = "替换 Murla LaunchAgent 失败: ";

std::filesystem::path default_autostart_folder();

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path folder, std::filesystem::path executable, std::vector<std::string> args);

  Result<bool> is_enabled() override;
  // Writes the entry afresh: under the temporary name ".Murla.desktop.<pid>.tmp"
  // beside it (created exclusively, with the old entry's permission bits),
  // flushed, then renamed over it. A symbolic link in the entry's place is
  // refused, and a failed write leaves the old entry as it was.
  Status enable() override;
  Status disable() override;

  const std::filesystem::path& entry_path() const { return entry_; }
  // The entry's text as enable() writes it.
  std::string entry_text() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace murla::platform
