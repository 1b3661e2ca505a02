/*
 * Turns the command-line arguments into an Options value, or into an error at the first argument
 * that does not fit. parse_options walks the list once, starting from the defaults in Options, and
 * hands each option that takes a value to apply_value, which checks and stores it. Rules that join
 * two options, and the fallback for the data folder, wait until the whole list is read, so the
 * order of options does not matter to them. Apart from the environment read for that folder,
 * nothing outside the arguments is consulted: named files are not opened and hosts are not
 * resolved here.
 */
#include "server/options.h"

#include <cstdlib>
#include <optional>

namespace murla::server {

// The defaults are written out by hand here, so a changed initialiser in Options needs the same
// change in this text.
const char* const kUsage = R"(usage: murla-workspace-server [options]
  --listen HOST:PORT            address to serve (default 127.0.0.1:8765; port 0 picks a free one)
  --data DIR                    data folder (default $XDG_DATA_HOME/com.murla.desktop-workspace)
  --admin-user NAME             administrator user name (with --admin-password-file)
  --admin-password-file FILE    file holding the administrator password (mode 0600)
  --recognizer pocketsphinx|scripted
  --model-dir DIR               PocketSphinx model folder (default /usr/share/pocketsphinx/model/en-us)
  --create-invite               make one invite code at start and print "invite CODE"
  --control-token-file FILE     enable the test control endpoints under /__control/
  --workspace-name NAME         the workspace's name (default "Murla Workspace")
  --allow-origin ORIGIN         another origin allowed by CORS besides murla://localhost
  --update-image FILE           offer FILE as the update image (with --update-version)
  --update-version X.Y.Z        version of the offered update
  --threads N                   network threads (default 4)
  --decode-threads N            recognition worker threads (default: one per core the
                                process may use, by its CPU affinity and cgroup quota)
  --decode-sessions N           dictations and meeting segments the built-in engine decodes
                                at once; a start beyond them is refused as busy (default:
                                two per worker thread)
  --failure-limit N             failed enrollments or administrator logins allowed per
                                client address and minute before the address is held back:
                                then one attempt is checked per pause and the others get 429
                                (default 10)
  --max-connections N           open connections in all (default 512)
  --max-connections-per-address N
                                open connections per client address, or per IPv6 /64
                                (default 64); behind a proxy every client has its address
  --idle-timeout SECONDS        close a connection whose request header has not arrived
                                within this time (default 15)

Without TLS of its own the server speaks plain HTTP: on any address but loopback,
put a TLS-terminating proxy in front of it.
)";

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8765" gives host
// "[::1]", brackets kept, and port 8765.
Result<std::pair<std::string, std::uint16_t>> parse_listen(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return make_error("--listen expects HOST:PORT");
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  // Without brackets the split would be ambiguous: "::1:8765" could be a host with a port or an
  // address alone. "[::1]" with no port also ends here, as it splits into "[:" and "1]".
  if (host.find(':') != std::string::npos && !(host.front() == '[' && host.back() == ']')) {
    return make_error("--listen: an IPv6 host must be written in brackets");
  }
  // Five digits at most keep std::stoi within int, so it cannot throw; the digit check also
  // refuses signs and spaces. "0" passes and asks for a free port.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
    return make_error("--listen: invalid port");
  }
  const int port = std::stoi(port_text);
  // Five digits still allow 65536 to 99999, which the cast below would wrap: 65537 would become
  // port 1.
  if (port > 65535) return make_error("--listen: invalid port");
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // An empty or relative XDG_DATA_HOME counts as unset, so the folder does not depend on the
  // working directory while HOME is set.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    // With neither variable usable, the folder is relative to the working directory.
    base = ".";
  }
  return base / "com.murla.desktop-workspace";
}

// Compares the text exactly, without resolving it; the IPv6 form has the brackets that
// parse_listen leaves on.
bool is_loopback_host(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

namespace {

// A decimal number from 1 on, of at most `max_digits` digits; none otherwise.
std::optional<int> positive_number(const std::string& s, std::size_t max_digits) {
  // `max_digits` must stay at 9 or below, so that the value fits a 32-bit int and std::stoi cannot
  // throw.
  if (s.empty() || s.size() > max_digits || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int n = std::stoi(s);
  // Zeros such as "0" or "000" pass the digit check and are refused here.
  if (n < 1) return std::nullopt;
  return n;
}

// Applies the value `s` of the option `a`.
Status apply_value(Options& o, const std::string& a, const std::string& s) {
  // Each branch must match a name in the list in parse_options; a name listed there without a
  // branch here falls to the last one and is checked as a number. A repeated option overwrites its
  // earlier value.
  if (a == "--listen") {
    auto listen = parse_listen(s);
    if (!listen) return listen.take_error();
    o.host = listen->first;
    o.port = listen->second;
  } else if (a == "--data") {
    o.data_dir = s;
  } else if (a == "--admin-user") {
    if (s.empty() || s.find(':') != std::string::npos) return make_error("--admin-user must be non-empty without ':'");
    o.admin_user = s;
  } else if (a == "--admin-password-file") {
    o.admin_password_file = s;
  } else if (a == "--recognizer") {
    if (s != "pocketsphinx" && s != "scripted") return make_error("--recognizer must be pocketsphinx or scripted");
    o.recognizer = s;
  } else if (a == "--model-dir") {
    o.model_dir = s;
  } else if (a == "--control-token-file") {
    o.control_token_file = s;
  } else if (a == "--workspace-name") {
    // The limit counts bytes, not characters: 41 two-byte UTF-8 letters make 82 bytes and are
    // refused.
    if (s.empty() || s.size() > 80) return make_error("--workspace-name must be 1 to 80 bytes");
    o.workspace_name = s;
  } else if (a == "--allow-origin") {
    // Unlike the other options, this one adds up when repeated.
    o.extra_origins.push_back(s);
  } else if (a == "--update-image") {
    o.update_image = s;
  } else if (a == "--update-version") {
    o.update_version = s;
  } else if (a == "--threads") {
    const auto n = positive_number(s, 2);
    if (!n) return make_error("--threads must be 1 to 99");
    o.threads = *n;
  } else if (a == "--decode-threads" || a == "--decode-sessions") {
    // Zero is refused, so the automatic choice that 0 stands for in Options is reached only by
    // leaving the option out.
    const auto n = positive_number(s, 4);
    if (!n) return make_error(a + " must be 1 to 9999");
    (a == "--decode-threads" ? o.decode_threads : o.decode_sessions) = *n;
  } else if (a == "--failure-limit") {
    const auto n = positive_number(s, 6);
    if (!n) return make_error("--failure-limit must be a positive number");
    o.failure_limit = *n;
  } else {
    // The connection caps and the idle time: 1 to 999999.
    const auto n = positive_number(s, 6);
    if (!n) return make_error(a + " must be a positive number");
    if (a == "--max-connections") o.max_connections = static_cast<std::size_t>(*n);
    if (a == "--max-connections-per-address") o.max_connections_per_address = static_cast<std::size_t>(*n);
    if (a == "--idle-timeout") o.idle_timeout_sec = *n;
  }
  return {};
}

}  // namespace

Result<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves `i` onto the value, so the loop's own step then passes it. `a` still refers to the
    // option's name. The next argument is taken whatever it looks like: "--data --help" names a
    // folder "--help".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return make_error(a + " needs a value");
      return args[++i];
    };
    // Parsing goes on after this, so a later bad argument still returns an error instead of the
    // help flag.
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--create-invite") {
      o.create_invite = true;
    } else if (a == "--listen" || a == "--data" || a == "--admin-user" || a == "--admin-password-file" ||
               a == "--recognizer" || a == "--model-dir" || a == "--control-token-file" || a == "--workspace-name" ||
               a == "--allow-origin" || a == "--update-image" || a == "--update-version" || a == "--threads" ||
               a == "--failure-limit" || a == "--max-connections" || a == "--max-connections-per-address" ||
               a == "--idle-timeout" || a == "--decode-threads" || a == "--decode-sessions") {
      auto v = value();
      if (!v) return v.take_error();
      if (auto applied = apply_value(o, a, *v); !applied) return applied.take_error();
    } else {
      // Names must match whole, so "--threads=4" and bare words end here too.
      return make_error("unknown option: " + a);
    }
  }
  // True when exactly one of the two was given.
  if (o.admin_user.has_value() != o.admin_password_file.has_value()) {
    return make_error("--admin-user and --admin-password-file go together");
  }
  if (o.update_image.has_value() != o.update_version.has_value()) {
    return make_error("--update-image and --update-version go together");
  }
  // An empty value given to --data also gets the default.
  if (o.data_dir.empty()) o.data_dir = default_data_dir();
  return o;
}

}  // namespace murla::server
