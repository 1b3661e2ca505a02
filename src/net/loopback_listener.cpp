/*
 * Finds which users own the listening TCP sockets that a connection to a loopback address and port
 * would reach, and accepts the address only when they are all this process's effective user.
 * check_own_listener relies on listener_owners, which gathers SocketEntry rows from netlink or
 * from the /proc/net tables and then filters them by address. Both sources deliver addresses in
 * network byte order and ports in host order, so the matching does not depend on where a row came
 * from. Nothing is kept between calls; each check reads the sockets afresh.
 */
#include "net/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace murla::net {
namespace {

constexpr int kListening = 10;  // TCP_LISTEN in the kernel's numbering

struct IpAddress {
  int family = 0;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<IpAddress> parse_ip(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise. Brackets, as in
  // "[::1]" from a URL, are taken off first.
  std::string plain(text);
  if (plain.size() > 2 && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  IpAddress ip;
  if (::inet_pton(AF_INET, plain.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, plain.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped address is the IPv4 address it maps.
    constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), ip.bytes.begin())) {
      std::array<std::uint8_t, 16> v4{};
      std::copy(ip.bytes.begin() + 12, ip.bytes.end(), v4.begin());
      return IpAddress{AF_INET, v4};
    }
    return ip;
  }
  return std::nullopt;
}

bool loopback(const IpAddress& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return ip.bytes == one;
}

std::optional<std::uint32_t> hex_word(std::string_view text) {
  // Eight digits are the most that 32 bits hold, so the loop cannot overflow. "223D" gives 8765.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// "0100007F:223D": the address as the kernel prints it (each 32-bit word of
// the address in the machine's byte order) and the port.
bool parse_local_address(std::string_view text, int family, SocketEntry& entry) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = text.substr(0, colon);
  const std::size_t words = family == AF_INET ? 1 : 4;
  if (address.size() != words * 8) return false;
  for (std::size_t i = 0; i < words; ++i) {
    const auto word = hex_word(address.substr(i * 8, 8));
    if (!word) return false;
    std::memcpy(entry.address.data() + i * 4, &*word, 4);
  }
  const auto port = hex_word(text.substr(colon + 1));
  if (!port || *port > 65535) return false;
  entry.port = static_cast<int>(*port);
  return true;
}

std::optional<SocketEntry> parse_row(std::string_view line, int family) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size() && fields.size() < 8) {
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  // The heading row starts with "sl", without a colon, and drops out here, as does a row cut
  // short.
  if (fields.size() < 8 || fields[0].empty() || fields[0].back() != ':') return std::nullopt;
  SocketEntry entry;
  entry.family = family;
  if (!parse_local_address(fields[1], family, entry)) return std::nullopt;
  // The state is printed in hexadecimal, so a listening socket shows "0A", which gives 10.
  const auto state = hex_word(fields[3]);
  if (!state) return std::nullopt;
  entry.state = static_cast<int>(*state);
  std::uint64_t uid = 0;
  for (char c : fields[7]) {
    if (c < '0' || c > '9' || uid > 0xffffffffULL) return std::nullopt;
    uid = uid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 4294967296 passes the test inside the loop, which sees only the value before each digit, and
  // is caught here. The inner test keeps longer digit strings from overflowing 64 bits.
  if (uid > 0xffffffffULL) return std::nullopt;
  entry.uid = static_cast<uid_t>(uid);
  return entry;
}

// A file of /proc, whose size the system does not know in advance.
Result<std::string> read_proc_file(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return make_error(std::string("cannot read ") + path + ": " + last_os_error());
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::string("cannot read ") + path + ": " + last_os_error());
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// IPv6 gets brackets so that the port can be told from the address: "::1" and 8765 give
// "[::1]:8765". Text that already starts with a bracket is left as it is.
std::string address_text(std::string_view address, int port) {
  const auto ip = parse_ip(address);
  const bool v6 = ip && ip->family == AF_INET6;
  std::string plain(address);
  if (!plain.empty() && plain.front() == '[') return plain + ":" + std::to_string(port);
  return (v6 ? "[" + plain + "]" : plain) + ":" + std::to_string(port);
}

std::string user_text(uid_t uid) {
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // The name points into buffer, so it is copied out before returning. Without an entry for the
  // uid, or when the lookup fails, the number alone is shown.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
    return std::string(found->pw_name) + ", uid " + std::to_string(uid);
  }
  return "uid " + std::to_string(uid);
}

Error no_diagnostics(const std::string& why) { return make_error("no socket diagnostics: " + why); }

// Asks the kernel for the listening TCP sockets of `family` at `port`.
Status ask_for_listeners(int fd, int family, int port) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = static_cast<std::uint32_t>(family);
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // The field is a bit mask with one bit per TCP state; bit 10 alone limits the dump to listeners.
  message.request.idiag_states = 1U << kListening;
  message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    return no_diagnostics(last_os_error());
  }
  return {};
}

SocketEntry entry_of(const inet_diag_msg& socket) {
  SocketEntry entry;
  entry.family = socket.idiag_family;
  // The kernel gives address and port in network order. The address is kept so, while the port is
  // turned into host order, as in the rows read from /proc/net.
  std::memcpy(entry.address.data(), socket.id.idiag_src, entry.family == AF_INET ? 4 : 16);
  entry.port = ntohs(socket.id.idiag_sport);
  entry.state = socket.idiag_state;
  entry.uid = socket.idiag_uid;
  return entry;
}

// The kernel's answer to ask_for_listeners, up to its end, into `found`.
Status read_listeners(int fd, int family, std::vector<SocketEntry>& found) {
  alignas(nlmsghdr) std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return no_diagnostics(last_os_error());
    auto length = static_cast<unsigned int>(n);
    // One datagram can carry several messages and a dump can span several datagrams, so running
    // out of messages here leads to another recv. NLMSG_DONE or an error ends the function.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) {
        const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        // A system without IPv6 has no IPv6 sockets to list.
        if (family == AF_INET6 && error == EAFNOSUPPORT) return {};
        return no_diagnostics(os_error_text(error));
      }
      // The length test keeps entry_of from reading past a message too short to hold an
      // inet_diag_msg.
      if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        found.push_back(entry_of(*static_cast<const inet_diag_msg*>(NLMSG_DATA(header))));
      }
    }
  }
}

// The listening TCP sockets at `port`, both families, from the kernel's
// socket diagnostics (which walk only the listening sockets when asked for
// them alone).
Result<std::vector<SocketEntry>> listening_sockets_from_kernel(int port) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return no_diagnostics(last_os_error());
  std::vector<SocketEntry> found;
  for (const int family : {AF_INET, AF_INET6}) {
    // Both requests share one socket and read_listeners does not compare sequence numbers, so the
    // first answer has to be read to its end before the next request goes out.
    if (auto asked = ask_for_listeners(fd.get(), family, port); !asked) return asked.take_error();
    if (auto read = read_listeners(fd.get(), family, found); !read) return read.take_error();
  }
  return found;
}

// The same from the text tables of /proc/net, where socket diagnostics are
// not to be had (they list every socket, so they are slower to read).
Result<std::vector<SocketEntry>> listening_sockets_from_tables(int port) {
  std::vector<SocketEntry> found;
  for (const auto& [path, family] : {std::pair{"/proc/net/tcp", AF_INET}, std::pair{"/proc/net/tcp6", AF_INET6}}) {
    // A system without IPv6 has no IPv6 table.
    if (family == AF_INET6 && ::access(path, F_OK) != 0 && errno == ENOENT) continue;
    auto text = read_proc_file(path);
    if (!text) return text.take_error();
    for (const SocketEntry& entry : parse_socket_table(*text, family)) {
      if (entry.state == kListening && entry.port == port) found.push_back(entry);
    }
  }
  return found;
}
}  // namespace

bool is_loopback_address(std::string_view address) {
  const auto ip = parse_ip(address);
  return ip && loopback(*ip);
}

// No name lookup takes place: besides the exact text "localhost", only literal addresses can
// match.
bool is_loopback_host_name(std::string_view host) { return host == "localhost" || is_loopback_address(host); }

std::vector<SocketEntry> parse_socket_table(std::string_view text, int family) {
  std::vector<SocketEntry> entries;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (auto entry = parse_row(text.substr(at, end - at), family)) entries.push_back(*entry);
    at = end + 1;
  }
  return entries;
}

Result<std::vector<uid_t>> listener_owners(std::string_view address, int port, SocketSource source) {
  const auto target = parse_ip(address);
  if (!target || !loopback(*target)) return make_error(std::string(address) + " is not a loopback address");
  // The range is checked before the port is narrowed to 16 bits for the kernel request, where
  // 65537 would turn into 1.
  if (port < 1 || port > 65535) return make_error("no such port " + std::to_string(port));
  auto listening =
      source == SocketSource::Tables ? listening_sockets_from_tables(port) : listening_sockets_from_kernel(port);
  if (!listening && source == SocketSource::Any) listening = listening_sockets_from_tables(port);
  if (!listening) return listening.take_error();

  // A connection to an IPv4 address reaches a listener bound to it or to
  // 0.0.0.0, or one of IPv6 bound to :: or to the mapped address.
  std::array<std::uint8_t, 16> mapped{};
  mapped[10] = 0xff;
  mapped[11] = 0xff;
  std::copy(target->bytes.begin(), target->bytes.begin() + 4, mapped.begin() + 12);
  const std::array<std::uint8_t, 16> any{};
  auto reaches = [&](const SocketEntry& e) {
    if (e.state != kListening || e.port != port) return false;
    if (e.family == AF_INET) {
      if (target->family != AF_INET) return false;
      const auto begin = e.address.begin();
      return std::equal(begin, begin + 4, target->bytes.begin()) ||
             std::all_of(begin, begin + 4, [](auto b) { return b == 0; });
    }
    if (target->family == AF_INET) return e.address == any || e.address == mapped;
    return e.address == target->bytes || e.address == any;
  };
  std::vector<uid_t> owners;
  for (const SocketEntry& entry : *listening) {
    if (reaches(entry) && std::find(owners.begin(), owners.end(), entry.uid) == owners.end()) {
      owners.push_back(entry.uid);
    }
  }
  return owners;
}

Status check_own_listener(std::string_view address, int port) {
  auto owners = listener_owners(address, port);
  if (!owners) {
    return make_error("cannot tell who listens at " + address_text(address, port) + ": " + owners.error().text);
  }
  // An empty list needs its own refusal, because the loop below would find no foreign user in it
  // and let it pass.
  if (owners->empty()) return make_error("nothing listens at " + address_text(address, port));
  const uid_t self = ::geteuid();
  // One foreign user is enough to refuse, even when this user also has a listener that matches.
  for (uid_t uid : *owners) {
    if (uid != self) {
      return make_error("another program holds " + address_text(address, port) + ": it runs as " + user_text(uid) +
                        ", not as this user");
    }
  }
  return {};
}

}  // namespace murla::net
