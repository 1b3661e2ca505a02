#include "net/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/text.h"

namespace murla::net {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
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
    case '|': return true;
    default: return false;
  }
}

// One part of an IPv4 address in decimal, octal (leading "0") or hex ("0x").
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffULL * 256) return std::nullopt;  // far beyond any address
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const auto next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

// Whether the host's last label makes it an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x' &&
         last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t rest = 5 - numbers.size();
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < rest; ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "[...]" in the canonical form: lower-case hex, the first longest run of
// two or more zero pieces written as "::".
std::optional<std::string> parse_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> bytes{};
  const std::string text(inside);
  if (text.find('%') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
    return std::nullopt;
  }
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8u) | bytes[2 * i + 1];
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const unsigned piece = pieces[static_cast<std::size_t>(i)];
    std::string digits;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (piece >> static_cast<unsigned>(shift)) & 15u;
      if (!digits.empty() || d != 0 || shift == 0) digits.push_back(kHex[d]);
    }
    out += digits;
    if (i != 7) out += ":";
  }
  out += "]";
  return out;
}

// Whether a label of the domain is an international name in its ASCII form.
bool has_ascii_label(std::string_view domain) {
  for (auto label : split(domain, '.')) {
    if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  if (input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string domain = percent_decode(input);
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  // International names go to their ASCII form, and names already in it
  // ("xn--" labels) must decode to a valid one.
  if (!ascii || has_ascii_label(domain)) {
    char* converted = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
      return std::nullopt;
    }
    std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
    domain = converted;
  }
  for (char& c : domain) c = lower(c);
  for (unsigned char c : domain) {
    if (forbidden_domain_char(c)) return std::nullopt;
  }
  if (domain.empty()) return std::nullopt;
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view segment) { return segment == "." || segment == "%2e" || segment == "%2E"; }

bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2) return false;
  std::string lowered;
  for (char c : segment) lowered.push_back(lower(c));
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The path with "." and ".." segments resolved; `raw` begins with a slash.
std::string normalize_path(std::string_view raw) {
  std::string unified(raw);
  for (char& c : unified) {
    if (c == '\\') c = '/';
  }
  auto segments = split(std::string_view(unified).substr(1), '/');
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (is_double_dot(segments[i])) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (is_single_dot(segments[i])) {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segments[i]);
    }
  }
  std::string path;
  for (auto segment : kept) {
    path += "/";
    path += segment;
  }
  return path.empty() ? "/" : path;
}

// The address without its leading and trailing C0 controls and spaces, and
// without the tabs and line breaks anywhere in it.
std::string without_blanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

// A port: decimal digits up to 65535.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t port = 0;
  for (char c : text) {
    port = port * 10 + static_cast<std::uint64_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  // A path that begins with "//" came after an empty authority, which is
  // written again: without it the path would read as one.
  if (!host.empty() || is_special(scheme) || path.starts_with("//")) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  const std::string input = without_blanks(text);
  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  Url url;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    url.scheme.push_back(lower(c));
  }
  std::string_view rest = std::string_view(input).substr(colon + 1);

  // The fragment and the query end the address wherever they begin.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!is_special(url.scheme)) {
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      url.host = std::string(rest.substr(0, slash));
      for (char& c : url.host) c = lower(c);
      url.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    } else {
      url.path = std::string(rest);
    }
    return url;
  }

  // Any run of slashes and backslashes leads to the authority, except in a
  // file address: there the authority follows exactly two of them and may
  // be empty ("file:///etc/hosts" names no host), and without them there is
  // none.
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (url.scheme == "file") {
    if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) {
      url.path = normalize_path(!rest.empty() && is_slash(rest[0]) ? std::string(rest) : "/" + std::string(rest));
      return url;
    }
    rest.remove_prefix(2);
  } else {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  }
  const auto authority_end = rest.find_first_of("/\\");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view raw_path =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    if (url.scheme == "file") return std::nullopt;
    const std::string_view userinfo = authority.substr(0, at);
    const auto separator = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, separator));
    if (separator != std::string_view::npos) url.password = std::string(userinfo.substr(separator + 1));
    authority = authority.substr(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  std::string_view host_text = authority;
  std::string_view port_text;
  bool port_given = false;
  const auto bracket_end = authority.starts_with("[") ? authority.find(']') : std::string_view::npos;
  const auto port_colon = authority.find(':', bracket_end == std::string_view::npos ? 0 : bracket_end);
  if (port_colon != std::string_view::npos) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
    port_given = true;
  }
  if (url.scheme == "file") {
    // A file address names at most a host (no credentials, no port); "localhost" is this machine.
    if (port_given) return std::nullopt;
    if (!host_text.empty()) {
      auto host = parse_host(host_text);
      if (!host) return std::nullopt;
      url.host = *host == "localhost" ? "" : *host;
    }
  } else {
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = *host;
  }
  if (port_given && !port_text.empty()) {
    const auto port = port_number(port_text);
    if (!port) return std::nullopt;
    if (default_port(url.scheme) != *port) url.port = *port;
  }
  url.path = raw_path.empty() ? "/" : normalize_path(raw_path);
  return url;
}

}  // namespace murla::net
