#pragma once
// Web addresses as browsers read them, for the schemes the workspace uses
// (http, https, ws, wss, ftp and file keep an authority; any other scheme is
// read as an opaque address). The reading follows the URL Standard closely
// enough that an origin means the same here and in the web UI: host names
// are lower-cased and converted to their ASCII form, IPv4 numbers in any
// notation and IPv6 addresses are written in their canonical form, default
// ports are dropped, "." and ".." path segments are resolved, and an empty
// "?" or "#" still counts as a query or fragment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla::net {

struct Url {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::string host;                   // lower case; IPv6 in brackets ("[::1]"); empty for opaque addresses
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // "/" at least for schemes with an authority
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The port in effect: the written one, else the scheme's default.
  std::optional<std::uint16_t> port_or_default() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // "scheme://host[:port]" without any path.
  std::string origin() const;
  // The whole address as a browser writes it.
  std::string serialize() const;
};

// The scheme's default port, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Reads an absolute address; nullopt when it is not one.
std::optional<Url> parse_url(std::string_view text);

}  // namespace murla::net
