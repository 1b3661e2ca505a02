#pragma once
// The built-in configuration the framework takes at start-up: identity, the
// windows it creates by itself, the web views' security settings and the one
// permission grant for the framework's own commands.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/rgba_image.h"
#include "platform/window.h"

namespace murla::platform {

struct EmbeddedAssetTable;

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
};

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  SemanticVersion package_version;
  std::string package_description;
  std::string package_authors;
  std::string program_name;
};

struct BuildSettings {
  std::string dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SecuritySettings {
  std::string content_security_policy;
  bool complete_policy_with_hashes_and_nonces = true;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  bool global_script_object = false;  // pages reach the framework only through the web UI's modules
};

// Which framework commands the named windows may call. Framework commands are
// named "plugin:<service>|<operation>"; the application's own commands are
// outside this grant.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> permission_sets;    // "<service>:default"
  std::vector<std::string> window_operations;  // "window:allow-<operation>"
  bool remote_pages = false;
};

struct AppConfig {
  AppIdentity identity;
  BuildSettings build;
  std::vector<WindowConfig> windows;  // created by the framework at start-up
  SecuritySettings security;
  Capability capability;
  bool macos_private_api = false;
  const EmbeddedAssetTable* assets = nullptr;
  // Decoded once at start-up, at the sizes windows and the tray show it.
  IconSet default_window_icon;
};

}  // namespace murla::platform
