#pragma once
// The application's own origin: every page of the app is served from it, and
// only pages of it may reach the native side.

#include <string>
#include <string_view>

namespace murla::platform {

inline constexpr std::string_view kAppScheme = "murla";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "murla://localhost";

// True when the address lies at the app's own origin: "murla://localhost"
// followed by nothing, "/", "?" or "#". "murla://localhost.example/" and
// "murla://localhost:8080/" are other origins.
bool is_app_origin(std::string_view url);

// The address of an application page, e.g. "index.html" -> "murla://localhost/index.html".
std::string app_page_url(std::string_view page);

}  // namespace murla::platform
