/*
 * Puts text on the Wayland clipboard by owning the seat's selection and writing the text to each
 * program that pastes it. A caller leaves its text in a slot under a mutex and wakes the
 * connection's thread through an event descriptor; the thread publishes a data source and reports
 * back through a condition variable. Requests are numbered, so that a caller can tell whether its
 * own text, or a later one, was taken. A connection that broke is replaced at the next text, while
 * a failure to open one is kept and returned from then on.
 */
#include "platform/wayland/data_control_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/logging.h"
#include "base/unique_fd.h"
#include "data-control-unstable-v1-client-protocol.h"
#include "platform/wayland/compositor.h"

namespace murla::platform::wayland {
namespace {

constexpr std::string_view kTarget = "murla::platform::wayland";
constexpr auto kPublishWait = std::chrono::seconds(1);
// What text is asked for as, by Wayland programs and by X11 ones through XWayland.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// A pipe may take only part of the text, so the loop goes on from what was written: of 10 bytes
// with 4 taken, the next call offers 6 from offset 4. An interrupted write is repeated; on another
// error the reader gets what was written so far. The caller closes the descriptor.
void write_all_to(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

// One connection to the compositor with the seat's data-control device and
// the thread that dispatches it. Every Wayland object is used on that thread
// alone; set_text hands the text over and waits for the thread's word.
class DataControlConnection {
 public:
  static Result<std::unique_ptr<DataControlConnection>> open() {
    // On the heap from the start, because the listener and the thread keep this address while the
    // owning pointer is moved out to the caller.
    auto self = std::unique_ptr<DataControlConnection>(new DataControlConnection());
    auto compositor = connect_to_compositor(zwlr_data_control_manager_v1_interface, "data-control interface");
    if (!compositor) return compositor.take_error();
    self->compositor_ = std::move(compositor.value());
    // The struct holds the global as a plain pointer; from here the manager owns it, and the
    // returns below release it.
    self->manager_.reset(static_cast<zwlr_data_control_manager_v1*>(self->compositor_.global));
    self->device_.reset(
        zwlr_data_control_manager_v1_get_data_device(self->manager_.get(), self->compositor_.seat.get()));
    static const zwlr_data_control_device_v1_listener device_listener{
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {},
        // Nothing is read from the selection: its offer goes at once.
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          if (offer) zwlr_data_control_offer_v1_destroy(offer);
        },
        [](void* data, zwlr_data_control_device_v1*) { static_cast<DataControlConnection*>(data)->finished_ = true; }};
    zwlr_data_control_device_v1_add_listener(self->device_.get(), &device_listener, self.get());
    // This dispatches on the caller's thread, which is possible only because the connection's own
    // thread does not run yet.
    if (wl_display_roundtrip(self->compositor_.display.get()) < 0)
      return make_error("the compositor refused the data device");
    // The counter adds up wakes that come before the thread looks, and the non-blocking mode keeps
    // its read from hanging.
    self->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!self->wake_.valid()) return make_error("no event descriptor for the clipboard's thread");
    // Started last, since run() uses the display, the device and the wake descriptor at once.
    self->thread_ = std::thread([raw = self.get()] { raw->run(); });
    return self;
  }

  // The thread is joined before any Wayland object is touched, as they are its own while it runs.
  // Then what was made goes before its maker, and the flush sends those destroy requests before
  // the display disconnects with compositor_.
  ~DataControlConnection() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    source_.reset();
    device_.reset();
    manager_.reset();
    compositor_.seat.reset();
    if (compositor_.display) wl_display_flush(compositor_.display.get());
  }
  DataControlConnection(const DataControlConnection&) = delete;
  DataControlConnection& operator=(const DataControlConnection&) = delete;

  bool broken() {
    std::lock_guard lock(mutex_);
    return broken_;
  }

  // Waits for a number rather than a flag: if text 1 timed out and is published late, published_
  // becomes 1, and the caller of text 2 goes on waiting.
  Status set_text(const std::string& text) {
    std::unique_lock lock(mutex_);
    if (broken_) return make_error("the connection to the compositor broke");
    pending_ = text;
    const std::uint64_t asked = ++asked_;
    lock.unlock();
    wake();
    lock.lock();
    // The condition is tested before sleeping, so a publish that finished while the mutex was free
    // is not missed.
    if (!published_changed_.wait_for(lock, kPublishWait, [&] { return published_ >= asked || broken_; })) {
      return make_error("the compositor did not take the selection in time");
    }
    if (published_ < asked) return make_error("the connection to the compositor broke");
    return {};
  }

 private:
  DataControlConnection() = default;

  void wake() {
    const std::uint64_t one = 1;
    (void)::write(wake_.get(), &one, sizeof one);
  }

  // Dispatches the connection until stopped or broken; publishes what
  // set_text hands over.
  void run() {
    wl_display* display = compositor_.display.get();
    bool ok = true;
    // libwayland lets a thread prepare a read only when its event queue is empty, hence the
    // dispatching first. Each successful prepare must be paired with one read or one cancel, which
    // the branches below do.
    while (ok) {
      while (ok && wl_display_prepare_read(display) != 0) ok = wl_display_dispatch_pending(display) >= 0;
      if (!ok) break;
      // Requests made by the handlers are still buffered; without the flush the thread could sleep
      // on an answer to something never sent.
      wl_display_flush(display);
      pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        wl_display_cancel_read(display);
        ok = errno == EINTR;
        continue;
      }
      // Readable data is taken even when a hangup is reported with it; a hangup or error alone
      // ends the loop.
      if ((fds[0].revents & POLLIN) != 0) {
        ok = wl_display_read_events(display) >= 0;
      } else {
        wl_display_cancel_read(display);
        ok = (fds[0].revents & (POLLERR | POLLHUP)) == 0;
      }
      ok = ok && wl_display_dispatch_pending(display) >= 0 && !finished_;
      if (!ok || (fds[1].revents & POLLIN) == 0) continue;
      // Reading sets the counter back to zero; otherwise poll would return at once every time.
      std::uint64_t count = 0;
      (void)::read(wake_.get(), &count, sizeof count);
      std::optional<std::string> text;
      std::uint64_t asked = 0;
      {
        // Text and number are taken under one lock so that they belong together. If requests 3 and
        // 4 both came before this wake, only text 4 is published, and published_ = 4 answers both.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        text = std::move(pending_);
        // An optional that was moved from still holds a value, so without the reset the next wake
        // would publish an emptied string.
        pending_.reset();
        asked = asked_;
      }
      if (!text) continue;
      ok = publish(std::move(*text));
      std::lock_guard lock(mutex_);
      if (ok) published_ = asked;
      // After a failure this wakes the caller to no effect; broken_, set after the loop, is what
      // ends its wait.
      published_changed_.notify_all();
    }
    log::warn(kTarget, "The connection to the compositor's data-control interface broke");
    std::lock_guard lock(mutex_);
    broken_ = true;
    published_changed_.notify_all();
  }

  // A source that offers the text, set as the selection; the old one is
  // replaced. True once the compositor has read the request.
  bool publish(std::string text) {
    // The new source and its text are set with no dispatch in between, so the send handler cannot
    // pair one source with another's text.
    source_.reset(zwlr_data_control_manager_v1_create_data_source(manager_.get()));
    text_ = std::move(text);
    static const zwlr_data_control_source_v1_listener source_listener{
        [](void* data, zwlr_data_control_source_v1* source, const char*, int32_t fd) {
          auto* self = static_cast<DataControlConnection*>(data);
          if (source == self->source_.get()) write_all_to(fd, self->text_);
          ::close(fd);
        },
        // Only the current source hears of anything: an older one was
        // destroyed as it was replaced.
        [](void* data, zwlr_data_control_source_v1* source) {
          // Another selection has replaced this one: the source is of no more use, and the text
          // need not stay in memory.
          auto* self = static_cast<DataControlConnection*>(data);
          if (source != self->source_.get()) return;
          self->source_.reset();
          self->text_.clear();
        }};
    zwlr_data_control_source_v1_add_listener(source_.get(), &source_listener, this);
    for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(source_.get(), type);
    zwlr_data_control_device_v1_set_selection(device_.get(), source_.get());
    // Pastes may already be served inside this roundtrip, which is why the text is stored before
    // it.
    return wl_display_roundtrip(compositor_.display.get()) >= 0;
  }

  // Declared first and so destroyed last: the objects below need the display to be connected.
  Compositor compositor_;
  Owned<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy> manager_;
  Owned<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy> device_;
  // The selection while it is ours, and its text (the thread's alone).
  Owned<zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy> source_;
  std::string text_;
  // Set by a handler during dispatch and read by the same thread, so it needs no mutex.
  bool finished_ = false;
  UniqueFd wake_;
  std::thread thread_;

  // Guards the fields below it, which callers and the thread share.
  std::mutex mutex_;
  std::condition_variable published_changed_;
  std::optional<std::string> pending_;
  std::uint64_t asked_ = 0;
  std::uint64_t published_ = 0;
  bool stopping_ = false;
  bool broken_ = false;
};

DataControlClipboard::DataControlClipboard() = default;
DataControlClipboard::~DataControlClipboard() = default;

Status DataControlClipboard::set_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return *unavailable_;
  // Only a broken connection is dropped; after a mere timeout the same one is used again.
  if (connection_ && connection_->broken()) connection_.reset();
  if (!connection_) {
    auto opened = DataControlConnection::open();
    if (!opened) {
      // A compositor without the interface will not gain it.
      log::info(kTarget, "The Wayland clipboard is left to the compositor's XWayland: {}", opened.error().text);
      unavailable_ = opened.error();
      return opened.take_error();
    }
    connection_ = std::move(opened.value());
    log::info(kTarget, "The Wayland clipboard is set through the compositor's data-control interface");
  }
  return connection_->set_text(text);
}

}  // namespace murla::platform::wayland
