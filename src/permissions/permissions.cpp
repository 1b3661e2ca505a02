#include "permissions/permissions.h"

#include "platform/system_desktop.h"

namespace murla::permissions {

Json preflight_json(const PermissionPreflight& preflight) {
  Json out = Json::object();
  out["postEvent"] = preflight.post_event;
  out["listenEvent"] = preflight.listen_event;
  out["axTrusted"] = preflight.ax_trusted;
  return out;
}

PermissionPreflight preflight(platform::PermissionProbe& probe) {
  const platform::PermissionChecks checks = probe.check();
  return {.post_event = checks.post_event, .listen_event = checks.listen_event, .ax_trusted = checks.accessibility};
}

platform::PermissionProbe& system_probe() { return platform::system_permission_probe(); }

PermissionPreflight system_preflight() { return preflight(system_probe()); }

}  // namespace murla::permissions
