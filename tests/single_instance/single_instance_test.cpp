#include "single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/socket.h>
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
  LogCapture() {
    log::init("info", false);
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::set_sink_for_tests(nullptr); }
  bool wait_for(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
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
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Sends raw bytes to the socket and closes (or keeps) the connection.
UniqueFd send_raw(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  return fd;
}

PrimaryInstance acquire_primary(const std::filesystem::path& socket_path) {
  auto outcome = acquire(socket_path);
  if (auto* error = std::get_if<Error>(&outcome)) ADD_FAILURE() << error->text;
  EXPECT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
  return std::move(std::get<PrimaryInstance>(outcome));
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SocketPathTest, ShortFoldersKeepTheirPathLongOnesUseTheHashedFallback) {
  const std::filesystem::path fallback = "/run/user/1000";
  const std::string folder71 = "/" + std::string(70, 'a');
  const std::string folder72 = "/" + std::string(71, 'a');
  EXPECT_EQ(socket_path_for_data_dir(folder71, fallback), folder71 + "/runtime/murla-instance.sock");
  EXPECT_EQ(socket_path_for_data_dir(folder71, fallback).native().size(), 99u);

  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(folder72.data()), folder72.size(), digest);
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  EXPECT_EQ(socket_path_for_data_dir(folder72, fallback), "/run/user/1000/murla-" + std::string(hex) + ".sock");

  const std::string other72 = "/" + std::string(70, 'a') + "b";
  EXPECT_NE(socket_path_for_data_dir(folder72, fallback), socket_path_for_data_dir(other72, fallback));
}

TEST(SocketPathTest, TheFallbackDependsOnTheDataFolderAndTheUserAlone) {
  const std::string folder = "/" + std::string(90, 'd');
  const std::filesystem::path expected_folder = "/tmp/murla-" + std::to_string(::geteuid());
  std::vector<std::filesystem::path> paths;
  for (const char* runtime : {"/run/user/1000", "/somewhere/else"}) {
    for (const char* temporary : {"/var/tmp", "/elsewhere"}) {
      ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", temporary}};
      paths.push_back(socket_path_for_data_dir(folder));
    }
  }
  for (const auto& path : paths) {
    EXPECT_EQ(path.parent_path(), expected_folder);
    EXPECT_EQ(path, paths.front());
  }
}

TEST(SingleInstanceTest, TheFallbackFolderIsMadePrivateAndMustBeOurs) {
  TempDir dir;
  const auto fallback = dir / "murla-fallback";
  const std::string data = "/" + std::string(90, 'd');
  {
    auto outcome = acquire(socket_path_for_data_dir(data, fallback), fallback);
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
    EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);
  }
  // A folder left open to others is closed again.
  std::filesystem::permissions(fallback, std::filesystem::perms::all);
  {
    auto outcome = acquire(socket_path_for_data_dir(data, fallback), fallback);
    ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
    EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);
  }
  // A link in the folder's place, or a folder of another user, is refused.
  std::filesystem::remove_all(fallback);
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", fallback);
  auto linked = acquire(socket_path_for_data_dir(data, fallback), fallback);
  ASSERT_TRUE(std::holds_alternative<Error>(linked));
  EXPECT_EQ(std::get<Error>(linked).text, fallback.string() + " is a symbolic link");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));

  if (::geteuid() != 0) return;  // only root can give a folder away
  std::filesystem::remove(fallback);
  std::filesystem::create_directory(fallback);
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  auto foreign = acquire(socket_path_for_data_dir(data, fallback), fallback);
  ASSERT_TRUE(std::holds_alternative<Error>(foreign));
  EXPECT_EQ(std::get<Error>(foreign).text, "the folder " + fallback.string() + " belongs to another user");
}

TEST(SingleInstanceTest, ASecondLaunchActivatesTheFirst) {
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);
  ASSERT_TRUE(std::filesystem::exists(path));

  auto second = acquire(path);
  EXPECT_TRUE(std::holds_alternative<AlreadyRunning>(second));
  EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }));

  listener->stop();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the primary removes its socket when it goes";
}

TEST(SingleInstanceTest, AStaleSocketFileIsTakenOver) {
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::filesystem::create_directories(path.parent_path());
  {
    // A primary that crashed: its socket file stays, nobody listens.
    UniqueFd crashed(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(crashed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  auto outcome = acquire(path);
  ASSERT_TRUE(std::holds_alternative<PrimaryInstance>(outcome));
  EXPECT_TRUE(notify_primary(path)) << "the new primary listens at the same path";
}

TEST(SingleInstanceTest, MalformedRequestsAreLoggedAndTheListenerGoesOn) {
  LogCapture logs;
  TempDir dir;
  const auto path = socket_path_for_data_dir(dir.path());
  std::atomic<int> activations{0};
  auto listener = Listener::start(acquire_primary(path), [&] { ++activations; });
  ASSERT_TRUE(listener);

  send_raw(path, "activate");  // no line feed, then closed
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: failed to fill whole buffer"));
  send_raw(path, "activate\r\n");
  EXPECT_TRUE(logs.wait_for("Ignored unknown single-instance request"));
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

  UniqueFd stalled = send_raw(path, "act");  // stays connected
  EXPECT_TRUE(notify_primary(path));
  EXPECT_TRUE(wait_until([&] { return activations.load() == 1; }, 10s));
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: "));
}

TEST(SingleInstanceTest, AcquisitionFailsWhenTheRuntimeFolderCannotBeMade) {
  TempDir dir;
  std::ofstream(dir / "data") << "a file where the data folder should be";
  auto outcome = acquire(socket_path_for_data_dir(dir / "data"));
  EXPECT_TRUE(std::holds_alternative<Error>(outcome));
}

// Runs `body` in a child process with the user id of "nobody"; returns its
// exit status.
int run_as_other_user(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceTest, ASocketOfAnotherUserIsNeitherAskedNorAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const auto foreign = dir / "foreign.sock";

  // Another user's listener: a launch must not talk to it.
  int ready[2];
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
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    ::sleep(5);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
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
  std::filesystem::permissions(path, std::filesystem::perms::all);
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
  EXPECT_TRUE(logs.wait_for("Single-instance request failed: the client runs as another user"));
  EXPECT_EQ(activations.load(), 0);
}

}  // namespace
}  // namespace murla::single_instance
