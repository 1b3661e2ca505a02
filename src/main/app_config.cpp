/*
 * Assembles the application's fixed configuration in two layers. The base layer fills in identity,
 * build settings, the main window and the permissions from constants, and cannot fail on bad input
 * because it reads none. The full layer starts from it, then attaches the embedded web pages and
 * the decoded icon, the one step whose failure is reported.
 */
#include "main/app_config.h"

#include <span>
#include <stdexcept>

#include "base/fatal.h"
#include "platform/assets/embedded_assets.h"
#include "platform/image.h"

namespace murla {
namespace resources {
std::span<const unsigned char> default_window_icon_png();
}

platform::AppConfig base_app_config() {
  platform::AppConfig config;
  // The version is held twice, as the text kAppVersion and as the numbers in package_version; both
  // must change together, so 0.0.77 goes with 0, 0, 77.
  config.identity = platform::AppIdentity{
      .product_name = "Murla",
      .version = std::string(kAppVersion),
      .identifier = "com.murla.desktop",
      .package_name = "Murla",
      .package_version = {0, 0, 77, "", ""},
      .package_description = "",
      .package_authors = "Murla",
      .program_name = "murla",
  };
  config.build = platform::BuildSettings{
      .dev_server_url = "http://localhost:1420/",
      .frontend_dist = "../web/dist",
      .bundle_icons = {"icons/icon.png", "icons/icon.icns", "icons/32x32.png", "icons/128x128.png",
                       "icons/128x128@2x.png"},
  };

  platform::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Murla";
  main.inner_size = {1120, 768};
  main.min_inner_size = platform::WindowSize{800, 600};
  main.centered = true;
  // The window is created hidden, so it stays out of sight until something shows it.
  main.visible = false;
  main.focused = true;
  main.transparent = true;
  main.transparent_titlebar = true;
  main.hidden_title = true;
  main.decorations = true;
  main.shadow = true;
  main.background_throttling = false;
  config.windows.push_back(main);

  // The policy text has no script-src, so scripts fall under its default-src 'self'.
  config.security = platform::SecuritySettings{
      .content_security_policy = std::string(kContentSecurityPolicy),
      .complete_policy_with_hashes_and_nonces = true,
      .freeze_prototype = false,
      .asset_protocol_enabled = false,
      .global_script_object = false,
  };
  // The grants go by window label. The main window is the only one configured above; a window
  // created later gets them only if its label is listed here.
  config.capability = platform::Capability{
      .windows = {"main", "meeting", "overlay"},
      .permission_sets = {"core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                          "core:path:default", "core:resources:default", "core:tray:default", "core:webview:default",
                          "core:window:default", "autostart:default", "dialog:default"},
      .window_operations = {"core:window:allow-close", "core:window:allow-create", "core:window:allow-hide",
                            "core:window:allow-minimize", "core:window:allow-set-always-on-top",
                            "core:window:allow-set-focus", "core:window:allow-set-ignore-cursor-events",
                            "core:window:allow-set-position", "core:window:allow-set-size", "core:window:allow-show",
                            "core:window:allow-toggle-maximize"},
      .remote_pages = false,
  };
  config.macos_private_api = true;
  return config;
}

// One PNG yields every size in kAppIconSizes; a decoding error is handed back to the caller, which
// decides how serious it is.
Result<platform::IconSet> decode_app_icon() {
  return platform::decode_png_icon(resources::default_window_icon_png(), kAppIconSizes);
}

platform::AppConfig build_app_config() {
  platform::AppConfig config = base_app_config();
  // Only a pointer is stored, so the assets object has to outlive the configuration.
  config.assets = &platform::embedded_web_assets();
  auto icon = decode_app_icon();
  // Thrown, not fatal: the configuration thread reports it as its failure.
  if (!icon) throw std::runtime_error("the default window icon cannot be decoded: " + icon.error().text);
  config.default_window_icon = std::move(*icon);
  return config;
}

}  // namespace murla
