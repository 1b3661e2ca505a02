#include "commands/system.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"
#include "platform/installation.h"

namespace murla::commands::system {

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("the running executable cannot be determined: " + ec.message());
  return executable;
}

Result<bool> repair_auto_launch_if_enabled(platform::App& app, const std::filesystem::path& installed) {
  auto enabled = app.autostart().is_enabled();
  if (!enabled) return enabled.take_error();
  auto executable = running_executable();
  if (!executable) return executable.take_error();
  if (!*enabled) return false;
  // Compared by path components.
  if (installed.lexically_normal() != executable->lexically_normal()) return false;
  if (auto registered = app.autostart().enable(); !registered) return registered.take_error();
  // An autostart entry has no rule that starts the program again after a
  // crash (it is read once, at login), so there is nothing to add to it.
  constexpr bool crash_recovery = false;
  diagnostics::write_log_line(
      fmt::format("[autostart-diag] refreshed installed LaunchAgent path crash_recovery={}", crash_recovery));
  return true;
}

Result<bool> repair_auto_launch_if_enabled(platform::App& app) {
  auto executable = running_executable();
  if (!executable) return executable.take_error();
  // Only an installed copy rewrites the entry; one run from a build tree
  // leaves it pointing where it points.
  const auto installed = platform::installation_of(*executable);
  return repair_auto_launch_if_enabled(app, installed ? installed->executable : std::filesystem::path());
}

Json update_status() { return Json{{"currentVersion", "0.0.77"}, {"enabled", true}, {"phase", "idle"}}; }

}  // namespace murla::commands::system

namespace murla::commands::system::ops {

bridge::CommandOutcome get_auto_launch(bridge::CommandCall& call) {
  auto enabled = call.app().autostart().is_enabled();
  if (!enabled) return enabled.take_error();
  return Json(*enabled);
}

// Enabling writes the entry afresh each time, so it always starts this
// executable with "--minimized".
bridge::CommandOutcome set_auto_launch(bridge::CommandCall& call) {
  auto& autostart = call.app().autostart();
  return bridge::status_outcome(call.boolean("enable") ? autostart.enable() : autostart.disable());
}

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
