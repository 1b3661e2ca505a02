#pragma once
// The built-in application configuration: fixed when the application is
// built, never changed while it runs.

#include <string_view>

#include "platform/app_config.h"

namespace murla {

inline constexpr std::string_view kAppVersion = "0.0.77";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' https: wss: http://127.0.0.1:* http://localhost:* http://[::1]:* "
    "ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

// The configuration with the embedded web UI and the decoded default window
// icon. Stops the process when the icon cannot be decoded.
platform::AppConfig build_app_config();

// The same without assets or icon: what tests of the configuration read.
platform::AppConfig base_app_config();

}  // namespace murla
