#pragma once
// Start at login through the XDG autostart folder: a desktop entry
// "Murla.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// that starts the executable with the configured arguments.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/services.h"

namespace murla::platform {

std::filesystem::path default_autostart_folder();

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(std::filesystem::path folder, std::filesystem::path executable, std::vector<std::string> args);

  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path entry_;
  std::filesystem::path executable_;
  std::vector<std::string> args_;
};

}  // namespace murla::platform
