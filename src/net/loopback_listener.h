#pragma once
// Who listens at a loopback address. Loopback ports are shared by every
// account of the machine, so a program of another user that listens first at
// the address Murla talks to would receive its requests: the credential, the
// audio, the transcripts. The owner of a listening socket is read from the
// kernel's sockets of this process's network namespace (socket diagnostics
// over netlink, or the tables /proc/net/tcp and tcp6), where each socket
// carries the user that made it.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murla::net {

// Whether `address`, an IP address as text ("127.0.0.1", "::1"), is a
// loopback address: 127.0.0.0/8, ::1, or an IPv4-mapped 127.x.y.z.
bool is_loopback_address(std::string_view address);

// Whether a URL's host name ("localhost", "127.0.0.1", "[::1]") names the
// loopback interface.
bool is_loopback_host_name(std::string_view host);

// One row of a kernel socket table.
struct SocketEntry {
  int family = 0;                          // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> address{};  // the local address (the first 4 bytes for AF_INET)
  int port = 0;                            // the local port
  int state = 0;                           // the TCP state (10: listening)
  uid_t uid = 0;
};

// The rows of a table in the text form of /proc/net/tcp (`family` AF_INET)
// or /proc/net/tcp6 (AF_INET6); rows that do not read are left out.
std::vector<SocketEntry> parse_socket_table(std::string_view text, int family);

// Where the listening sockets are read: the kernel's socket diagnostics
// (netlink), falling back to the text tables when those cannot be had; or
// one of the two alone.
enum class SocketSource { Any, Diagnostics, Tables };

// The users whose listening sockets take connections to `address`:`port`
// (a loopback address as text): those bound to that address and those bound
// to the wildcard address, of both families. Fails when the sockets cannot
// be read or the address is not a loopback address.
Result<std::vector<uid_t>> listener_owners(std::string_view address, int port, SocketSource source = SocketSource::Any);

// Only programs of this user listen at `address`:`port`. Otherwise the text
// says who holds the address ("another program holds 127.0.0.1:8765 ...") or
// that nothing listens there.
Status check_own_listener(std::string_view address, int port);

}  // namespace murla::net
