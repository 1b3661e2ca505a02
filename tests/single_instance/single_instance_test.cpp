/*
 * Tests that a data folder has one running copy, using real sockets in temporary folders.
 * acquire() on a socket path yields a PrimaryInstance, AlreadyRunning or an Error; a primary is
 * then moved into a Listener, which calls back for each valid request. A later acquire() or a
 * notify_primary() on the same path sends such a request. The callback and the log lines arrive
 * while the test goes on, so the tests count in atomics and poll with a deadline. Cases that need
 * another user or a private mount namespace run in forked children, which report through their
 * exit status.
 */
#include "single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/logging.h"
#include "support/temp_dir.h"

namespace murla::single_instance {
namespace {

using murla::testing::TempDir;
using namespace std::chrono_literals;

// Collects the process log while a test runs.
class LogCapture {
 public:
  // The sink keeps a pointer to this object. Tests declare the capture before the listener, so the
  // listener is destroyed first and can still log while it stops.
  LogCapture() {
    log::init("info", false);
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::set_sink_for_tests(nullptr); }
  // Looks for `text` as a part of any line since construction. Lines are not used up, so one
  // logged before the call counts as well, and waiting twice for the same text is met by a single
  // line.
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock is given up before the sleep; held through it, it would keep the sink from
        // adding the awaited line.
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
          if (l.find(text) != std::string::npos) return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  // Guards lines_, which the sink may fill from another thread while wait_for() reads it.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last look after the deadline: it catches a condition that came true during the final sleep,
  // and gives a timeout of zero one check.
  return done();
}

// Sends raw bytes to the socket and closes (or keeps) the connection.
UniqueFd send_raw(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds into a zeroed address, so the path stays
  // terminated. A longer path would be cut short, so this helper is for short paths only.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL turns a connection already closed by the peer into an error here, where SIGPIPE
  // would end the whole test process.
  EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  // The caller decides how long the connection lasts: an ignored result closes it at the end of
  // the statement, a named one keeps it open.
  return fd;
}

// On failure the error text is recorded first; std::get then throws, so no test goes on without a
// primary.
PrimaryInstance acquire_primary(const std::filesystem::path& socket_path) {
  auto outcome = acquire(socket_path);
  if (auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
  return std::move(std::get<PrimaryInstance>(outcome));
}

TEST(SocketPathTest, TheSocketLiesInTheDataFolderWhateverItsLength) {
  // The fixed tail is 28 bytes, giving socket paths of 48, 99, 100 and 328 bytes. The last is far
  // beyond the 108 bytes of sun_path on Linux and must still not be moved elsewhere.
  for (const std::size_t length : {std::size_t{20}, std::size_t{71}, std::size_t{72}, std::size_t{300}}) {
    const std::string folder = "/" + std::string(length - 1, 'd');
    EXPECT_EQ(socket_path_for_data_dir(folder), folder + "/runtime/murla-instance.sock") << length;
  }
}

// The socket path of a data folder whose path is `length` bytes long, below `base`.
std::filesystem::path long_data_dir(const std::filesystem::path& base, std::size_t length) {
  std::filesystem::path dir = base;
  // Adds names of at most 200 bytes, as Linux allows 255 for one. From a base of 20 to a length of
  // 300: room is 279, so 200 are added and the path has 221; room is then 78, which makes 300. If
  // only one byte is left, the loop stops one short, since a slash needs a name after it.
  while (dir.native().size() + 1 < length) {
    const std::size_t room = length - dir.native().size() - 1;
    dir /= std::string(std::min<std::size_t>(room, 200), 'x');
  }
  // The path is only put together, not made on disk. A base that is already long enough comes back
  // unchanged.
  return dir;
}

TEST(SingleInstanceTest, ALongDataFolderHoldsItsOwnSocket) {
  TempDir dir;
  for (const std::size_t length : {std::size_t{72}, std::size_t{200}, std::size_t{1000}}) {
    SCOPED_TRACE(length);
    // With the tail of 28 bytes, lengths 200 and 1000 give socket paths of 228 and 1028 bytes,
    // which do not fit into a socket address as they are.
    const auto data = long_data_dir(dir.path(), length);
    const auto path = socket_path_for_data_dir(data);
    EXPECT_EQ(path, data / "runtime" / "murla-instance.sock");
    std::atomic<int> activations{0};
    auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
    ASSERT_TRUE(listener);
    struct stat info {};
    // lstat does not follow links, so a link to a socket kept somewhere else would fail the check
    // below.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions(), std::filesystem::perms::owner_all);

    // A second launch on the same folder finds it and asks it to come forward.
    EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(acquire(path)));
    EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }));
    // Another data folder of the same length is another instance.
    const auto other = socket_path_for_data_dir(long_data_dir(dir / "other", length));
    auto second = acquire(other);
    EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(second));

    // Stopped by hand, so that the removal of the socket can be checked within the same round.
    listener->stop();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the primary removes its socket when it goes";
  }
}

// In a private mount namespace with a private /tmp: another user has planted
// the folder /tmp/murla-<uid> (a link, or a folder of theirs). A data folder
// with a long path must still get its one running copy.
TEST(SingleInstanceTest, AFolderPlantedInTheTemporaryFolderCannotKeepALongDataFolderFromStarting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  // The mounts are made in a child, so the test process keeps its own /tmp. The child answers by
  // exit status, because a failed expectation recorded in it would not reach the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77 stands for a namespace that could not be set up; the parent turns it into a skip, not a
    // failure.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(77);
    // Must come before the mount on /tmp: where the root mount is shared, that mount would
    // otherwise spread back to the parent's namespace and cover the real /tmp.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    // Mode 1777 makes it writable for all with the sticky bit, as /tmp usually is.
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) ::_exit(77);
    const std::filesystem::path planted = "/tmp/murla-" + std::to_string(::geteuid());
    // 150 bytes and the tail of 28 make a socket path of 178, too long for a socket address.
    const auto data = long_data_dir("/tmp/home", 150);
    std::filesystem::create_directories(data);
    std::filesystem::create_directories("/tmp/elsewhere");
    for (const bool as_link : {true, false}) {
      std::filesystem::remove_all(planted);
      if (as_link) {
        std::filesystem::create_directory_symlink("/tmp/elsewhere", planted);
      } else {
        std::filesystem::create_directory(planted);
        // Gives the folder to another user id, as if that user had made it first.
        if (::chown(planted.c_str(), 65534, 65534) != 0) ::_exit(10);
      }
      // What start-up does.
      auto outcome = acquire(socket_path_for_data_dir(data));
      if (!std::holds_alternative<PrimaryInstance>(outcome)) ::_exit(as_link ? 1 : 2);
      // `outcome` still holds the primary, so this launch must find it, even with no Listener
      // reading requests. The primary goes at the end of the round, and the next round can acquire
      // afresh.
      if (!std::holds_alternative<AlreadyRunning>(acquire(socket_path_for_data_dir(data)))) ::_exit(3);
      if (!std::filesystem::is_empty("/tmp/elsewhere")) ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal fails here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused with a planted link, 2: with a planted folder, 3: no second "
                                       "launch found it, 4: something was put into the link's target";
}

TEST(SingleInstanceTest, TheRuntimeFolderIsMadePrivateAndMustBeOurs) {
  TempDir dir;
  const auto data = dir / "data";
  const auto runtime = data / "runtime";
  {
    // The data folder does not exist yet, so acquire() has to make it as well as the runtime
    // folder. The block ends the primary; otherwise the next acquire() would find it running.
    auto outcome = acquire(socket_path_for_data_dir(data));
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
    EXPECT_EQ(std::filesystem::status(runtime).permissions(), std::filesystem::perms::owner_all);
  }
  // A folder left open to others is closed again.
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  {
    auto outcome = acquire(socket_path_for_data_dir(data));
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
    EXPECT_EQ(std::filesystem::status(runtime).permissions(), std::filesystem::perms::owner_all);
  }
  // A link in the folder's place, or a folder of another user, is refused.
  std::filesystem::remove_all(runtime);
  std::filesystem::create_directory(dir / "elsewhere");
  // The link leads to a folder of our own and is refused all the same. The target starts out
  // empty, so anything put through the link would show.
  std::filesystem::create_directory_symlink(dir / "elsewhere", runtime);
  auto linked = acquire(socket_path_for_data_dir(data));
  ASSERT_TRUE(std::holds_alternative<Error>(linked));
  EXPECT_EQ(std::get<Error>(linked).text, runtime.string() + " is a symbolic link");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));

  // Returns instead of skipping, so the checks already made still count as a pass.
  if (::geteuid() != 0) return;  // only root can give a folder away
  // Removes the link itself, not the folder it leads to.
  std::filesystem::remove(runtime);
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  auto foreign = acquire(socket_path_for_data_dir(data));
  ASSERT_TRUE(std::holds_alternative<Error>(foreign));
  EXPECT_EQ(std::get<Error>(foreign).text, "the folder " + runtime.string() + " belongs to another user");
}

TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirst) {
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);
  ASSERT_TRUE(std::filesystem::exists(path));

  // No notify_primary() is needed: acquire() itself sends the request when it finds a primary.
  auto second = acquire(path);
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(second));
  EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }));

  listener->stop();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the primary removes its socket when it goes";
}

TEST(SingleInstanceTest, AStaleSocketFileIsTakenOver) {
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  // bind() does not make folders, and acquire(), which would, has not run yet.
  std::filesystem::create_directories(path.parent_path());
  {
    // A primary that crashed: its socket file stays, nobody listens.
    UniqueFd crashed(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // Closing a bound socket leaves its file behind, so after this block the path exists but a
    // connection to it is refused.
    ASSERT_EQ(::bind(crashed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  auto outcome = acquire(path);
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
  // Succeeds without a Listener, so the primary's socket already takes connections once acquire()
  // returns.
  EXPECT_TRUE(notify_primary(path)) << "the new primary listens at the same path";
}

TEST(SingleInstanceTest, MalformedRequestsAreLoggedAndTheListenerGoesOn) {
  LogCapture logs;
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);

  // These 8 bytes lack the line feed that ends a request. The returned descriptor is dropped, so
  // the connection closes and no more can come.
  send_raw(path, "activate");  // no line feed, then closed
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: failed to fill whole buffer"));
  // Long enough to be read, but its ninth byte is a carriage return where the request has its line
  // feed.
  send_raw(path, "activate\r\n");
  EXPECT_TRUE(logs.wait_for("Ignored unknown single-instance request"));
  // Both log lines have been seen by now, so both requests are dealt with and the zero is not
  // merely early.
  EXPECT_EQ(activations.load(), 0);

  EXPECT_TRUE(notify_primary(path));
  EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }));
}

TEST(SingleInstanceTest, AClientThatSendsTooLittleDoesNotBlockTheNext) {
  LogCapture logs;
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);

  // Kept in a variable so that the connection stays open: the listener gets three bytes and no end
  // of input.
  UniqueFd stalled = send_raw(path, "act");  // stays connected
  EXPECT_TRUE(notify_primary(path));
  // More than the usual 5 s, since the listener may have to give up on the stalled client first.
  EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }, 10s));
  // Only the start of the message is checked; the reason after the colon is left open.
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: "));
}

TEST(SingleInstanceTest, AcquisitionFailsWhenTheRuntimeFolderCannotBeMade) {
  TempDir dir;
  // The temporary stream writes and closes the file within this statement. A folder cannot be made
  // below a plain file, not even by root.
  std::ofstream(dir / "data") << "a file where the data folder should be";
  auto outcome = acquire(socket_path_for_data_dir(dir / "data"));
  EXPECT_TRUE(std::holds_alternative<Error>(outcome));
}

// Runs `body` in a child process with the user id of "nobody"; returns its
// exit status.
int run_as_other_user(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid() the process may no longer change it. 90 tells a
    // failed switch from the results of `body`.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 is no possible exit status, so a child ended by a signal matches no expected value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceTest, ASocketOfAnotherUserIsNeitherAskedNorAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TempDir dir;
  // The other user has to create its socket file in this folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto foreign = dir / "foreign.sock";

  // Another user's listener: a launch must not talk to it.
  int ready[2];
  // The pipe tells the parent when the child's socket is listening.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, foreign.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) ::_exit(91);
    // Sent only after listen() has succeeded, so the parent cannot connect too early.
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    ::sleep(5);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // If the child leaves before writing, the read returns 0 and the test fails instead of hanging.
  // This works only because the parent has closed its own writing end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The child never accepts, so the refusal has to come from looking at the socket's owner, not
  // from an answer.
  auto notified = notify_primary(foreign);
  EXPECT_FALSE(notified);
  if (!notified) {
    EXPECT_EQ(notified.error().text, "the single-instance socket belongs to another user");
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // Our listener: another user's request is refused.
  LogCapture logs;
  const auto path = dir / "ours.sock";
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);
  // Open to the other user, so that its request reaches the listener.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  // Connecting to a Unix socket on Linux needs write permission on its file as well as access to
  // the folder.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  // A status of 0 means only that the other user got through to the socket; whether the request
  // was refused is checked in the log.
  EXPECT_EQ(run_as_other_user([&] {
              int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
              sockaddr_un address{};
              address.sun_family = AF_UNIX;
              std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
              if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
              // The listener may refuse (and hang up) before the request is
              // even written, so the send's outcome says nothing here.
              [[maybe_unused]] const ssize_t sent = ::send(fd, "activate\n", 9, MSG_NOSIGNAL);
              return 0;
            }),
            0);
  // Waited for before the count is read, so the zero below is taken after the request was handled.
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: the client runs as another user"));
  EXPECT_EQ(activations.load(), 0);
}

}  // namespace
}  // namespace murla::single_instance
