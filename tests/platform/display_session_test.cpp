#include "platform/display_session.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace murla::platform {
namespace {

// A listening socket at `path`, as an X server makes one.
UniqueFd bound_socket(const std::filesystem::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

TEST(DisplaySessionTest, XWaylandIsTheLowestDisplayWhoseSocketBelongsToThisUser) {
  murla::testing::TempDir dir;
  EXPECT_EQ(xwayland_display(dir.path(), ::getuid()), std::nullopt);
  EXPECT_EQ(xwayland_display(dir / "missing", ::getuid()), std::nullopt);

  std::ofstream(dir / "X0") << "a file, not a socket";
  std::filesystem::create_directories(dir / "X1");
  const auto lock = bound_socket(dir / "X2-lock");
  const auto seven = bound_socket(dir / "X7");
  const auto three = bound_socket(dir / "X3");
  ASSERT_TRUE(lock.valid() && seven.valid() && three.valid());
  EXPECT_EQ(xwayland_display(dir.path(), ::getuid()), ":3");
  // Another user's sockets are never taken.
  EXPECT_EQ(xwayland_display(dir.path(), ::getuid() + 1), std::nullopt);
}

}  // namespace
}  // namespace murla::platform
