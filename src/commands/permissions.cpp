/*
 * Reports input and accessibility permissions and opens a desktop settings page for a named kind.
 * The three query functions run the same preflight on the given probe and differ in what they
 * return from it. Opening settings walks a fixed list of programs for the kind and launches the
 * first one found. The probe and the launcher are parameters; the operations at the end supply the
 * system's own.
 */
#include "commands/permissions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <span>
#include <vector>

#include "base/logging.h"

namespace murla::commands::permissions {
namespace {

constexpr std::string_view kTarget = "murla::commands::permissions";

// One way to open a settings page: the program and its arguments.
struct SettingsProgram {
  std::string_view program;
  // Unused slots stay empty and are dropped before the launch. A program that needs three
  // arguments needs a larger array.
  std::array<std::string_view, 2> args;
};

// The settings programs of the common desktops, tried in order. GNOME's
// control center opens a named panel; the others open their main window.
constexpr std::array<SettingsProgram, 3> kInputMonitoring = {{
    {"gnome-control-center", {"keyboard", {}}},
    {"systemsettings", {"kcm_keyboard", {}}},
    {"xfce4-settings-manager", {}},
}};
constexpr std::array<SettingsProgram, 3> kAccessibility = {{
    {"gnome-control-center", {"universal-access", {}}},
    {"systemsettings", {"kcm_access", {}}},
    {"xfce4-settings-manager", {}},
}};
constexpr std::array<SettingsProgram, 3> kMicrophone = {{
    {"gnome-control-center", {"sound", {}}},
    {"systemsettings", {"kcm_pulseaudio", {}}},
    {"xfce4-settings-manager", {}},
}};

std::string open_failed(std::string_view reason) { return fmt::format("无法打开系统设置: {}", reason); }

}  // namespace

PermissionPreflight get_macos_permissions(platform::PermissionProbe& probe) {
  const PermissionPreflight checks = murla::permissions::preflight(probe);
  log::info(kTarget, "macOS permission preflight: post_event={}, listen_event={}, ax_trusted={}", checks.post_event,
            checks.listen_event, checks.ax_trusted);
  return checks;
}

bool request_listen_event_access(platform::PermissionProbe& probe) {
  // Runs a whole new preflight for one flag; no earlier answer is kept here.
  const bool granted = murla::permissions::preflight(probe).listen_event;
  log::info(kTarget, "macOS permission request: listen_event={}", granted);
  return granted;
}

bool request_accessibility_access(platform::PermissionProbe& probe) {
  const bool granted = murla::permissions::preflight(probe).ax_trusted;
  log::info(kTarget, "macOS permission request: ax_trusted={}", granted);
  return granted;
}

Status open_macos_privacy_settings(std::string_view kind, platform::ProgramLauncher& launcher) {
  // A view of one of the constant tables, which live as long as the program. Its length is not
  // fixed, so the tables may differ in size.
  std::span<const SettingsProgram> programs;
  if (kind == "inputMonitoring") {
    programs = kInputMonitoring;
  } else if (kind == "accessibility") {
    programs = kAccessibility;
  } else if (kind == "microphone") {
    programs = kMicrophone;
  } else {
    // Kinds are matched exactly, so "Microphone" is refused, and this happens before any program
    // is looked for.
    return make_error("不支持的权限类型");
  }
  std::vector<std::string> tried;
  for (const SettingsProgram& candidate : programs) {
    // Recorded before the lookup, so that the final message can name each program that was
    // missing.
    tried.emplace_back(candidate.program);
    const auto path = launcher.find(candidate.program);
    if (!path) continue;
    std::vector<std::string> args;
    for (std::string_view arg : candidate.args) {
      // An empty string would reach the program as a real argument. {"keyboard", ""} becomes one
      // argument, and xfce4-settings-manager gets none.
      if (!arg.empty()) args.emplace_back(arg);
    }
    // Only a missing program leads on to the next; one that is found but fails to start ends the
    // search with its error. For "accessibility" with just systemsettings installed, the first
    // entry is skipped and systemsettings starts with kcm_access.
    if (auto started = launcher.start(*path, args); !started) return make_error(open_failed(started.error().text));
    return {};
  }
  return make_error(
      open_failed(fmt::format("no desktop settings program is installed (looked for {})", fmt::join(tried, ", "))));
}

}  // namespace murla::commands::permissions

namespace murla::commands::permissions::ops {

bridge::CommandOutcome get_macos_permissions(bridge::CommandCall&) {
  // The permissions:: prefix is needed, since the plain name would find this operation and not the
  // function that takes a probe.
  return murla::permissions::preflight_json(permissions::get_macos_permissions(murla::permissions::system_probe()));
}

bridge::CommandOutcome request_accessibility_access(bridge::CommandCall&) {
  return Json(permissions::request_accessibility_access(murla::permissions::system_probe()));
}

bridge::CommandOutcome request_listen_event_access(bridge::CommandCall&) {
  return Json(permissions::request_listen_event_access(murla::permissions::system_probe()));
}

bridge::CommandOutcome open_macos_privacy_settings(bridge::CommandCall& call) {
  return bridge::status_outcome(
      permissions::open_macos_privacy_settings(call.text("kind"), platform::system_program_launcher()));
}

}  // namespace murla::commands::permissions::ops
