#pragma once
// One running copy per data folder. The first copy binds a Unix-domain
// stream socket derived from its data folder and listens on it; a later
// launch connects, sends "activate\n" and ends, and the first copy brings
// its main window forward.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "base/result.h"
#include "base/unique_fd.h"

namespace murla::platform {
class App;
}

namespace murla::single_instance {

inline constexpr std::string_view kActivationRequest = "activate\n";
inline constexpr std::string_view kSocketRelativePath = "runtime/murla-instance.sock";

// The socket's place: "runtime/murla-instance.sock" in the data folder,
// however long its path. A path too long for a socket address (100 bytes or
// more) is bound and reached as "/proc/self/fd/N/murla-instance.sock"
// through a descriptor of its folder, so no folder shared with other users
// is ever needed.
std::filesystem::path socket_path_for_data_dir(const std::filesystem::path& data_dir);

// Socket paths this long or longer are reached through their folder's
// descriptor.
inline constexpr std::size_t kDirectSocketPathLimit = 100;

// Proof of being the primary copy: the listening socket and its path. Its
// owner owns the socket file: dropping it removes the file, then closes the
// socket.
class PrimaryInstance {
 public:
  PrimaryInstance(std::filesystem::path path, UniqueFd socket);
  ~PrimaryInstance();
  PrimaryInstance(PrimaryInstance&&) noexcept = default;
  PrimaryInstance& operator=(PrimaryInstance&&) noexcept;
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int socket() const { return socket_.get(); }

 private:
  void release();
  std::filesystem::path path_;
  UniqueFd socket_;
};

struct AlreadyRunning {};
using AcquireOutcome = std::variant<PrimaryInstance, AlreadyRunning, Error>;

// Connects and sends the activation request; nothing is read back. A peer
// running as another user is refused.
Status notify_primary(const std::filesystem::path& socket_path);

// Asks a running primary to come forward, or becomes the primary (taking over
// a stale socket file), or fails with the operating system's error. The
// socket's folder is made private first: created 0700 where missing, and
// refused when it is a symbolic link or belongs to another user.
AcquireOutcome acquire(const std::filesystem::path& socket_path);

// Reads one request (exactly 9 bytes) from an accepted connection and closes
// it: true for the activation request, false for any other 9 bytes.
Result<bool> is_activation_request(UniqueFd connection);

// How long the listener waits for the 9 bytes of one client.
inline constexpr int kRequestReadTimeoutMs = 2000;

// The listener thread "murla-single-instance". It owns the primary instance
// and serves one connection at a time until it is stopped or accept fails;
// then it drops the instance, which removes the socket file.
class Listener {
 public:
  // `activate` runs on the listener thread for every activation request.
  static std::unique_ptr<Listener> start(PrimaryInstance instance, std::function<void()> activate);
  ~Listener();  // stops and joins
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Stops the loop, removes the socket file and joins the thread. Safe to call twice.
  void stop();

 private:
  Listener() = default;
  void run(PrimaryInstance instance, const std::function<void()>& activate);

  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::thread thread_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

// Posts a task to the main thread that shows, unminimises and focuses the
// window "main" (failures of the three are ignored).
void activate_main_window(platform::App& app);

// The shared state that holds the primary instance from start-up until the
// setup step takes it out.
class PrimaryInstanceSlot {
 public:
  static constexpr std::string_view kStateTypeName = "murla::single_instance::PrimaryInstanceSlot";
  explicit PrimaryInstanceSlot(std::optional<PrimaryInstance> instance) : instance_(std::move(instance)) {}
  std::optional<PrimaryInstance> take() {
    std::lock_guard lock(mutex_);
    auto taken = std::move(instance_);
    instance_.reset();
    return taken;
  }

 private:
  std::mutex mutex_;
  std::optional<PrimaryInstance> instance_;
};

}  // namespace murla::single_instance
