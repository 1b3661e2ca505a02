#pragma once
// The built-in application configuration: fixed when the application is
// built, never changed while it runs.

#include <string_view>

#include "base/result.h"
#include "platform/app_config.h"

namespace murla {

inline constexpr std::string_view kAppVersion = "0.0.77";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' https: wss: http://127.0.0.1:* http://localhost:* http://[::1]:* "
    "ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

// The sizes the application icon is decoded at, in pixels: what window
// managers show in task lists and switchers, and the tray. The main window
// gets all of them, the tray kTrayIconSize.
inline constexpr int kAppIconSizes[] = {128, 64, 48, 32, 16};
inline constexpr int kTrayIconSize = 64;

// The embedded application icon, decoded once and scaled to kAppIconSizes.
Result<platform::IconSet> decode_app_icon();

// The configuration with the embedded web UI and the decoded default window
// icon. Throws when the icon cannot be decoded.
platform::AppConfig build_app_config();

// The same without assets or icon: what tests of the configuration read.
platform::AppConfig base_app_config();

}  // namespace murla
