#include "commands/system.h"

#include <filesystem>
#include <system_error>

#include "platform/app.h"

namespace murla::commands::system {

Result<bool> repair_auto_launch_if_enabled(platform::App& app) {
  auto enabled = app.autostart().is_enabled();
  if (!enabled) return enabled.take_error();
  if (!*enabled) return false;
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("the running executable cannot be determined: " + ec.message());
  // Compared by path components.
  if (std::filesystem::path(kInstalledExecutable).lexically_normal() != executable.lexically_normal()) return false;
  if (auto registered = app.autostart().enable(); !registered) return registered.take_error();
  return true;
}

Json update_status() { return Json{{"currentVersion", "0.0.77"}, {"enabled", true}, {"phase", "idle"}}; }

}  // namespace murla::commands::system

namespace murla::commands::system::ops {

bridge::CommandOutcome quit_murla(bridge::CommandCall& call) {
  call.app().exit(0);
  // The page may not see this: the loop may be gone before it is delivered.
  return Json(nullptr);
}

bridge::CommandOutcome restart_murla(bridge::CommandCall& call) {
  // The process restarts; this request is never answered.
  call.app().restart();
  return bridge::NoReply{};
}

bridge::CommandOutcome update_status(bridge::CommandCall&) { return system::update_status(); }

}  // namespace murla::commands::system::ops
