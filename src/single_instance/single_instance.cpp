#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/fs.h"
#include "base/logging.h"
#include "base/os_error.h"
#include "platform/app.h"

namespace murla::single_instance {
namespace {

constexpr std::string_view kTarget = "murla::single_instance";

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  const std::string& text = path.native();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (text.size() >= sizeof(address.sun_path) || text.find('\0') != std::string::npos) {
    return make_error("path must be shorter than SUN_LEN");
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

Result<UniqueFd> new_socket() {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return make_error(last_os_error());
  return fd;
}

// The user id of the process at the other end of a connected socket.
Result<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return make_error(last_os_error());
  return credentials.uid;
}

// A socket path and the address it is bound and reached at: the path
// itself when it fits, else the folder's descriptor in /proc/self/fd
// followed by the file name (the folder stays open as long as the place).
struct SocketPlace {
  UniqueFd folder;
  std::string name;
  std::filesystem::path address;
};

SocketPlace place_in(const std::filesystem::path& socket_path, UniqueFd folder) {
  SocketPlace place{std::move(folder), socket_path.filename().string(), socket_path};
  if (socket_path.native().size() >= kDirectSocketPathLimit) {
    place.address = "/proc/self/fd/" + std::to_string(place.folder.get()) + "/" + place.name;
  }
  return place;
}

// The place of a socket that should already be there: its folder opened
// (for the path only, no link followed at the folder itself).
Result<SocketPlace> reach(const std::filesystem::path& socket_path) {
  UniqueFd folder(::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return make_error(last_os_error());
  return place_in(socket_path, std::move(folder));
}

Result<UniqueFd> bind_listener(const std::filesystem::path& path, int& bind_errno) {
  bind_errno = 0;
  auto address = socket_address(path);
  if (!address) return address.take_error();
  auto fd = new_socket();
  if (!fd) return fd.take_error();
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    bind_errno = errno;
    return make_error(last_os_error());
  }
  if (::listen(fd->get(), SOMAXCONN) != 0) return make_error(last_os_error());
  return std::move(*fd);
}

// Runs `step(done)` (one recv or send of what is left) until `size` bytes
// have gone through, repeating interrupted calls. A call that moves nothing
// fails with `stalled_text`.
template <class Step>
Status transfer_exact(std::size_t size, std::string_view stalled_text, Step step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(last_os_error());
    }
    if (n == 0) return make_error(std::string(stalled_text));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Connects at the address and sends the activation request, after checking
// that the other end runs as this user.
Status notify_at(const std::filesystem::path& address_path) {
  auto fd = new_socket();
  if (!fd) return fd.take_error();
  auto address = socket_address(address_path);
  if (!address) return address.take_error();
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0) {
    return make_error(last_os_error());
  }
  // Only a copy run by this same user may be asked to come forward.
  auto uid = peer_uid(fd->get());
  if (!uid) return uid.take_error();
  if (*uid != ::geteuid()) return make_error("the single-instance socket belongs to another user");
  return transfer_exact(kActivationRequest.size(), "failed to write whole buffer", [&](std::size_t done) {
    return ::send(fd->get(), kActivationRequest.data() + done, kActivationRequest.size() - done, MSG_NOSIGNAL);
  });
}

Status read_exact(int fd, char* buffer, std::size_t size) {
  return transfer_exact(size, "failed to fill whole buffer",
                        [&](std::size_t done) { return ::recv(fd, buffer + done, size - done, 0); });
}

}  // namespace

std::filesystem::path socket_path_for_data_dir(const std::filesystem::path& data_dir) {
  return data_dir / kSocketRelativePath;
}

PrimaryInstance::PrimaryInstance(std::filesystem::path path, UniqueFd socket)
    : path_(std::move(path)), socket_(std::move(socket)) {}

PrimaryInstance::~PrimaryInstance() { release(); }

PrimaryInstance& PrimaryInstance::operator=(PrimaryInstance&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    socket_ = std::move(other.socket_);
  }
  return *this;
}

void PrimaryInstance::release() {
  if (!socket_.valid()) return;
  ::unlink(path_.c_str());  // a failure to remove is ignored
  socket_.reset();
}

Status notify_primary(const std::filesystem::path& socket_path) {
  auto place = reach(socket_path);
  if (!place) return place.take_error();
  return notify_at(place->address);
}

AcquireOutcome acquire(const std::filesystem::path& socket_path) {
  if (notify_primary(socket_path)) return AlreadyRunning{};

  // The folder is held open from here on: the socket is bound in this very
  // folder, whatever is renamed or planted around it meanwhile.
  auto folder = fs::ensure_private_dir(socket_path.parent_path());
  if (!folder) return make_error(folder.error().text);
  const SocketPlace place = place_in(socket_path, std::move(folder.value()));

  int bind_errno = 0;
  auto bound = bind_listener(place.address, bind_errno);
  if (bound) return PrimaryInstance(socket_path, std::move(*bound));
  if (bind_errno != EADDRINUSE) return bound.take_error();

  if (notify_at(place.address)) return AlreadyRunning{};
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) return make_error(last_os_error());
  bound = bind_listener(place.address, bind_errno);
  if (bound) return PrimaryInstance(socket_path, std::move(*bound));
  return bound.take_error();
}

Result<bool> is_activation_request(UniqueFd connection) {
  timeval timeout{kRequestReadTimeoutMs / 1000, static_cast<suseconds_t>(kRequestReadTimeoutMs % 1000) * 1000};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char request[9];
  if (auto read = read_exact(connection.get(), request, sizeof request); !read) return read.take_error();
  return std::string_view(request, sizeof request) == kActivationRequest;
}

std::unique_ptr<Listener> Listener::start(PrimaryInstance instance, std::function<void()> activate) {
  std::unique_ptr<Listener> listener(new Listener());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    log::error(kTarget, "Failed to start the Murla single-instance listener: {}", last_os_error());
    return nullptr;
  }
  listener->wake_read_.reset(pipe_fds[0]);
  listener->wake_write_.reset(pipe_fds[1]);
  try {
    listener->thread_ = std::thread(&Listener::run, listener.get(), std::move(instance), std::move(activate));
  } catch (const std::system_error& error) {
    // The instance went down with the failed spawn, so its socket file is gone.
    log::error(kTarget, "Failed to start the Murla single-instance listener: {}", error.what());
    return nullptr;
  }
  return listener;
}

Listener::~Listener() { stop(); }

void Listener::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  if (wake_write_.valid()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
}

void Listener::run(PrimaryInstance instance, const std::function<void()>& activate) {
  ::pthread_setname_np(::pthread_self(), "murla-single-in");  // names are cut to 15 bytes
  for (;;) {
    pollfd fds[2] = {{instance.socket(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::warn(kTarget, "Single-instance listener stopped: {}", last_os_error());
      return;
    }
    if (fds[1].revents != 0) return;  // stopped by its owner
    if (fds[0].revents == 0) continue;
    UniqueFd connection(::accept4(instance.socket(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      log::warn(kTarget, "Single-instance listener stopped: {}", last_os_error());
      return;
    }
    auto uid = peer_uid(connection.get());
    if (!uid || *uid != ::geteuid()) {
      log::warn(kTarget, "Single-instance request failed: {}",
                uid ? std::string("the client runs as another user") : uid.error().text);
      continue;
    }
    auto request = is_activation_request(std::move(connection));
    if (!request) {
      log::warn(kTarget, "Single-instance request failed: {}", request.error().text);
    } else if (*request) {
      activate();
    } else {
      log::warn(kTarget, "Ignored unknown single-instance request");
    }
  }
}

void activate_main_window(platform::App& app) {
  auto posted = app.post_main_thread_task([&app] {
    auto main = app.window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  });
  if (!posted) log::warn(kTarget, "Failed to activate the primary Murla window: {}", posted.error().text);
}

}  // namespace murla::single_instance
