// Who listens at a loopback address: the kernel's socket tables read, and a
// listener of another account refused before anything is sent to it.

#include "net/loopback_listener.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "base/unique_fd.h"
#include "net/http.h"

namespace murla::testing {
namespace {

TEST(SocketTableTest, ReadsTheKernelsRows) {
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 5124 1 0 100\n"
      "   1: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5125 1 0 100\n"
      "   2: 0100007F:C3A0 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 0 3 0\n"
      "   3: not a row\n";
  const auto rows = net::parse_socket_table(tcp, AF_INET);
  ASSERT_EQ(rows.size(), 3U);
  struct Expected {
    std::array<std::uint8_t, 4> address;
    int port;
    int state;
    uid_t uid;
  };
  const Expected expected[] = {
      {{127, 0, 0, 1}, 8765, 10, 65534}, {{0, 0, 0, 0}, 2024, 10, 0}, {{127, 0, 0, 1}, 50080, 1, 1000}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::equal(expected[i].address.begin(), expected[i].address.end(), rows[i].address.begin()));
    EXPECT_EQ(rows[i].port, expected[i].port);
    EXPECT_EQ(rows[i].state, expected[i].state);
    EXPECT_EQ(rows[i].uid, expected[i].uid);
  }

  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:223D 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000  1001        0 7 1 0\n";
  const auto rows6 = net::parse_socket_table(tcp6, AF_INET6);
  ASSERT_EQ(rows6.size(), 1U);
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  EXPECT_EQ(rows6[0].address, one);
  EXPECT_EQ(rows6[0].port, 8765);
  EXPECT_EQ(rows6[0].uid, 1001U);
}

TEST(LoopbackAddressTest, KnowsTheLoopbackAddresses) {
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(net::is_loopback_address(yes)) << yes;
  }
  for (const char* no : {"10.0.0.1", "::", "0.0.0.0", "::ffff:10.0.0.1", "localhost", ""}) {
    EXPECT_FALSE(net::is_loopback_address(no)) << no;
  }
  EXPECT_TRUE(net::is_loopback_host_name("localhost"));
  EXPECT_FALSE(net::is_loopback_host_name("example.com"));
}

// A listening socket on 127.0.0.1 and its port.
std::pair<UniqueFd, int> listen_on_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return {UniqueFd(), 0};
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return {std::move(fd), ntohs(address.sin_port)};
}

TEST(LoopbackListenerTest, OwnListenerPassesAndAFreePortHasNone) {
  auto [fd, port] = listen_on_loopback();
  ASSERT_TRUE(fd.valid());
  for (const auto source : {net::SocketSource::Diagnostics, net::SocketSource::Tables}) {
    auto owners = net::listener_owners("127.0.0.1", port, source);
    ASSERT_TRUE(owners) << owners.error().text;
    EXPECT_EQ(*owners, std::vector<uid_t>{::geteuid()});
    // No IPv6 listener at the port, and none of IPv4 reaches ::1.
    auto v6 = net::listener_owners("::1", port, source);
    ASSERT_TRUE(v6) << v6.error().text;
    EXPECT_TRUE(v6->empty());
  }
  EXPECT_TRUE(net::check_own_listener("127.0.0.1", port));
  fd.reset();
  auto none = net::check_own_listener("127.0.0.1", port);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "nothing listens at 127.0.0.1:" + std::to_string(port));
}

// A listener of another account (nobody): it reports its port, then how many
// bytes the first connection brought before it closed.
class ForeignListener {
 public:
  ForeignListener() {
    int ports[2];
    int counts[2];
    if (::pipe(ports) != 0 || ::pipe(counts) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ports[0]);
      ::close(counts[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(2);
      }
      auto [fd, port] = listen_on_loopback();
      if (!fd.valid()) ::_exit(3);
      if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(4);
      pollfd waiting{fd.get(), POLLIN, 0};
      long received = -1;
      if (::poll(&waiting, 1, 20000) == 1) {
        UniqueFd peer(::accept(fd.get(), nullptr, nullptr));
        received = 0;
        std::array<char, 4096> buffer{};
        pollfd reading{peer.get(), POLLIN, 0};
        while (::poll(&reading, 1, 5000) == 1) {
          const ssize_t n = ::read(peer.get(), buffer.data(), buffer.size());
          if (n <= 0) break;
          received += n;
        }
      }
      (void)!::write(counts[1], &received, sizeof received);
      ::_exit(0);
    }
    ::close(ports[1]);
    ::close(counts[1]);
    counts_ = UniqueFd(counts[0]);
    if (::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ports[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }
  long received() {
    long count = -2;
    if (::read(counts_.get(), &count, sizeof count) != sizeof count) return -2;
    return count;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  UniqueFd counts_;
};

TEST(LoopbackListenerTest, AnotherAccountsListenerGetsNoRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a listener of another account needs root";
  ForeignListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(listener.port());

  for (const auto source : {net::SocketSource::Diagnostics, net::SocketSource::Tables}) {
    auto owners = net::listener_owners("127.0.0.1", listener.port(), source);
    ASSERT_TRUE(owners) << owners.error().text;
    EXPECT_EQ(*owners, std::vector<uid_t>{65534});
  }
  auto own = net::check_own_listener("127.0.0.1", listener.port());
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().text.rfind("another program holds " + address + ": it runs as ", 0), 0U) << own.error().text;

  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://" + address + "/api/v1/admin/invites";
  request.headers = {{"Authorization", "Basic c2VjcmV0"}};
  request.body = "{}";
  auto reply = net::perform(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, net::HttpFailure::Transport);
  EXPECT_EQ(reply.error().detail, own.error().text);
  EXPECT_EQ(listener.received(), 0) << "the connection carried bytes to the other account's listener";
}

}  // namespace
}  // namespace murla::testing
