// Web addresses typed by the user or read from settings and the server's
// replies. Whatever the text, the reader answers without a fault, and an
// address it accepts is one it writes back the same way: reading what it
// wrote gives the same address again, its host is in canonical form, and its
// origin reads back as the same origin.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "net/url.h"

namespace {

bool is_special(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool canonical_host_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f || (c >= 'A' && c <= 'Z')) return false;
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return false;
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using murla::net::parse_url;
  const auto text = murla::fuzzing::as_text(data, size);
  const auto url = parse_url(text);
  if (!url) return 0;

  const std::string written = url->serialize();
  const auto again = parse_url(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->serialize() == written);
  FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port);
  FUZZ_CHECK(again->username == url->username && again->password == url->password);
  FUZZ_CHECK(again->path == url->path && again->query == url->query && again->fragment == url->fragment);

  // A written port is never the scheme's default.
  if (url->port) FUZZ_CHECK(murla::net::default_port(url->scheme) != url->port);
  if (!is_special(url->scheme)) return 0;

  FUZZ_CHECK(url->path.starts_with("/"));
  const bool bracketed = url->host.starts_with("[");
  if (bracketed) FUZZ_CHECK(url->host.ends_with("]"));
  for (std::size_t i = 0; i < url->host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url->host[i]);
    // An IPv6 address keeps its brackets and colons; a domain has none.
    if (bracketed && (c == ':' || i == 0 || i + 1 == url->host.size())) continue;
    FUZZ_CHECK(canonical_host_char(c));
  }
  if (url->scheme == "file") return 0;

  FUZZ_CHECK(!url->host.empty());
  const auto origin = parse_url(url->origin());
  FUZZ_CHECK(origin.has_value());
  FUZZ_CHECK(origin->origin() == url->origin());
  FUZZ_CHECK(origin->path == "/" && !origin->query && !origin->fragment && !origin->has_credentials());
  FUZZ_CHECK(origin->port_or_default() == url->port_or_default());
  return 0;
}
