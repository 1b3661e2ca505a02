/*
 * Reads the facts of the running session into a SessionFacts, then turns them into the JSON answer
 * in a function that reads nothing from the system itself. Writing the GNOME shortcut is a
 * separate path: the key text is parsed, mapped to an accelerator and handed to the settings with
 * the toggle command. After a successful write the command gathers the facts afresh, so both
 * commands answer with the same kind of object. No state is kept between calls.
 */
#include "commands/trigger_desktop.h"

#include <cstdlib>

#include "base/text.h"
#include "commands/system.h"
#include "platform/display_session.h"
#include "platform/gnome_shortcut.h"
#include "platform/portal_shortcuts.h"

namespace murla::commands::trigger_desktop {
namespace {

constexpr std::string_view kShortcutName = "Murla：开始或结束语音输入";

// The first desktop XDG_CURRENT_DESKTOP names that the page knows.
std::string desktop_of(std::string_view current_desktop) {
  constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"gnome", "gnome"}, {"kde", "kde"}, {"sway", "sway"}, {"hyprland", "hyprland"}};
  // The value is a colon-separated list, compared without regard to ASCII case: "ubuntu:GNOME"
  // yields "ubuntu", which is unknown, then "gnome", which is returned. Clamping a missing colon
  // to the size makes the last name end there, and the next start of size + 1 ends the loop.
  std::size_t start = 0;
  while (start <= current_desktop.size()) {
    const std::size_t end = std::min(current_desktop.find(':', start), current_desktop.size());
    const std::string name = ascii_lower(current_desktop.substr(start, end - start));
    for (const auto& [known, answer] : kKnown) {
      if (name == known) return std::string(answer);
    }
    start = end + 1;
  }
  return "other";
}

// Used both for the text shown on the page and for the shortcut that is written, so the two give
// the same command line.
std::string toggle_command(const std::filesystem::path& executable) {
  return platform::gnome::command_line({executable.string(), "--toggle"});
}

}  // namespace

Json voice_trigger_desktop(const SessionFacts& facts) {
  // X11 is decided first, so the portal fact has no effect there. On Wayland the portal is
  // preferred, and a desktop shortcut is the remaining choice.
  const char* trigger = !facts.wayland ? "key" : facts.portal ? "portal" : "shortcut";
  const std::string desktop = desktop_of(facts.current_desktop);
  Json out = Json::object();
  out["session"] = facts.wayland ? "wayland" : "x11";
  out["trigger"] = trigger;
  out["desktop"] = desktop;
  out["toggleCommand"] = facts.toggle_command;
  // The string_view makes this a comparison of characters; comparing the two const char pointers
  // would compare addresses.
  out["gnomeShortcutAvailable"] = std::string_view(trigger) == "shortcut" && desktop == "gnome" && facts.gnome_schemas;
  out["gnomeShortcutBinding"] = facts.gnome_binding ? Json(*facts.gnome_binding) : Json(nullptr);
  return out;
}

std::optional<std::string> gnome_binding(keyboard::policy::VoiceTriggerKey key) {
  using keyboard::policy::VoiceTriggerKey;
  if (key == VoiceTriggerKey::OptionLeft || key == VoiceTriggerKey::OptionRight ||
      key == VoiceTriggerKey::ControlRight) {
    return std::nullopt;
  }
  return std::string(keyboard::policy::key_id(key));
}

// Both refusals come before the settings are touched, so a key that cannot be used leaves an
// existing shortcut as it was.
Status create_gnome_trigger_shortcut(std::string_view key, const std::filesystem::path& executable) {
  auto parsed = keyboard::policy::parse_voice_trigger_key(key);
  if (!parsed) return parsed.take_error();
  const auto binding = gnome_binding(*parsed);
  if (!binding) return make_error(std::string(kModifierShortcutError));
  return platform::gnome::write_murla_shortcut({std::string(kShortcutName), toggle_command(executable), *binding});
}

}  // namespace murla::commands::trigger_desktop

namespace murla::commands::trigger_desktop::ops {
namespace {

Result<Json> desktop_now() {
  auto executable = system::running_executable();
  if (!executable) return executable.take_error();
  SessionFacts facts;
  facts.wayland = platform::wayland_session();
  // The portal is asked only on Wayland; the short circuit spares X11 sessions the call.
  facts.portal = facts.wayland && platform::global_shortcuts_available();
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  // A std::string must not be built from a null pointer, so an unset variable becomes the empty
  // string, which desktop_of answers with "other".
  facts.current_desktop = current != nullptr ? current : "";
  facts.toggle_command = toggle_command(*executable);
  facts.gnome_schemas = platform::gnome::custom_shortcuts_available();
  if (const auto shortcut = platform::gnome::murla_shortcut()) facts.gnome_binding = shortcut->binding;
  return voice_trigger_desktop(facts);
}

bridge::CommandOutcome json_outcome(Result<Json> result) {
  if (!result) return result.take_error();
  return std::move(result.value());
}

}  // namespace

bridge::CommandOutcome get_voice_trigger_desktop(bridge::CommandCall&) { return json_outcome(desktop_now()); }

bridge::CommandOutcome create_gnome_trigger_shortcut(bridge::CommandCall& call) {
  auto executable = system::running_executable();
  if (!executable) return executable.take_error();
  if (auto written = trigger_desktop::create_gnome_trigger_shortcut(call.text("key"), *executable); !written) {
    return written.take_error();
  }
  // The binding in the answer is read back from the settings, not copied from the key in the
  // request.
  return json_outcome(desktop_now());
}

}  // namespace murla::commands::trigger_desktop::ops
