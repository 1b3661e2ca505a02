#pragma once
// Command-line options of murla-workspace-server.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace murla::server {

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8765;
  std::filesystem::path data_dir;  // empty: the default under the user's data home
  std::optional<std::string> admin_user;
  std::optional<std::filesystem::path> admin_password_file;
  std::string recognizer = "pocketsphinx";
  std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us";
  bool create_invite = false;
  std::optional<std::filesystem::path> control_token_file;
  std::string workspace_name = "Murla Workspace";
  std::vector<std::string> extra_origins;
  std::optional<std::filesystem::path> update_image;
  std::optional<std::string> update_version;
  int threads = 4;
  int decode_threads = 0;   // recognition workers (0: one per usable core)
  int decode_sessions = 0;  // recognitions decoded at once before "busy" (0: two per worker)
  int failure_limit = 10;   // failed enrollments or administrator logins per address and minute
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 64;
  int idle_timeout_sec = 15;
  bool help = false;
};

// Parses argv; the error text names the option at fault.
Result<Options> parse_options(const std::vector<std::string>& args);

// "HOST:PORT" with an IPv6 host in brackets ("[::1]:8765").
Result<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text);

// The data folder used when --data is not given: $XDG_DATA_HOME (else
// ~/.local/share) joined with "com.murla.desktop-workspace".
std::filesystem::path default_data_dir();

// Whether the host is one of the loopback names.
bool is_loopback_host(const std::string& host);

extern const char* const kUsage;

}  // namespace murla::server
