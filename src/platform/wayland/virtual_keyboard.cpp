/*
 * Types a paste chord into the focused Wayland window by pressing and releasing its keys one at a
 * time on a virtual keyboard. A press connects if necessary and records each key in held_ as it
 * goes down; a release walks that list backwards. Each key is followed by the full modifier state
 * and a roundtrip, so a broken connection shows at the key where it happened and is then dropped,
 * to be made anew by the next press. One mutex is held through each public call, so the keys of
 * two calls never mix.
 */
#include "platform/wayland/virtual_keyboard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/unique_fd.h"
#include "platform/wayland/compositor.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace murla::platform::wayland {
namespace {

constexpr std::string_view kTarget = "murla::platform::wayland";

// evdev codes of the keys the paste chords use.
constexpr unsigned kLeftCtrl = 29;
constexpr unsigned kLeftShift = 42;
constexpr unsigned kV = 47;
constexpr unsigned kInsert = 110;

// Modifiers come first, so that they are in force when the last key goes down; releasing in
// reverse lets that key go before them. The final return covers a value that is none of the
// enumerators.
std::vector<unsigned> chord_keys(PasteChord chord) {
  switch (chord) {
    case PasteChord::ControlV: return {kLeftCtrl, kV};
    case PasteChord::ControlShiftV: return {kLeftCtrl, kLeftShift, kV};
    case PasteChord::ShiftInsert: return {kLeftShift, kInsert};
  }
  return {kLeftCtrl, kV};
}

std::uint32_t now_ms() {
  using namespace std::chrono;
  // The cast keeps the low 32 bits, so the time wraps to 0 after 4294967296 ms, about 49.7 days.
  // The steady clock does not jump when the system time is set.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// One connection to the compositor with its virtual keyboard and the keymap
// the keyboard was given (for the modifier masks).
class VirtualKeyboardConnection {
 public:
  static Result<std::unique_ptr<VirtualKeyboardConnection>> open() {
    auto self = std::unique_ptr<VirtualKeyboardConnection>(new VirtualKeyboardConnection());
    auto compositor = connect_to_compositor(zwp_virtual_keyboard_manager_v1_interface, "virtual keyboard");
    if (!compositor) return compositor.take_error();
    self->compositor_ = std::move(compositor.value());
    self->manager_.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(self->compositor_.global));
    self->keyboard_.reset(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(self->manager_.get(), self->compositor_.seat.get()));
    // The protocol treats a key sent before a keymap as an error, so the keymap goes out before
    // the connection is handed to anyone.
    if (auto keymap = self->send_keymap(); !keymap) return keymap.take_error();
    // A refusal arrives as a protocol error, which this roundtrip brings out here instead of at
    // the first key.
    if (wl_display_roundtrip(self->compositor_.display.get()) < 0) {
      return make_error("the compositor refused the virtual keyboard");
    }
    return self;
  }

  // What was made is destroyed before its maker, and the flush sends those requests before the
  // display disconnects with compositor_.
  ~VirtualKeyboardConnection() {
    keyboard_.reset();
    manager_.reset();
    compositor_.seat.reset();
    if (compositor_.display) wl_display_flush(compositor_.display.get());
  }
  VirtualKeyboardConnection(const VirtualKeyboardConnection&) = delete;
  VirtualKeyboardConnection& operator=(const VirtualKeyboardConnection&) = delete;

  // Sends one key and the modifiers held after it, and waits until the
  // compositor has read them; false when the connection broke.
  bool send(unsigned key, bool down, const std::vector<unsigned>& held_after) {
    zwp_virtual_keyboard_v1_key(keyboard_.get(), now_ms(), key,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The mask is the whole state after the key, not a change to it. With Shift at index 0 and
    // Control at index 2, Control+Shift+V sends 4, then 5, then 5 again, as V adds no bit.
    std::uint32_t depressed = 0;
    for (const unsigned k : held_after) {
      if (k == kLeftCtrl) depressed |= control_mask_;
      if (k == kLeftShift) depressed |= shift_mask_;
    }
    zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), depressed, 0, 0, 0);
    return wl_display_roundtrip(compositor_.display.get()) >= 0;
  }

 private:
  VirtualKeyboardConnection() = default;

  // A US keymap as text in a sealed memory file, as the protocol takes it.
  Status send_keymap() {
    Owned<xkb_context, xkb_context_unref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return make_error("no keymap compiler");
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    Owned<xkb_keymap, xkb_keymap_unref> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return make_error("the US keymap does not compile");
    // The bits are looked up in the very keymap the compositor is given, so both sides number the
    // modifiers alike.
    control_mask_ = 1U << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    shift_mask_ = 1U << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    // xkbcommon allocates this string with malloc and leaves it to the caller, hence free as the
    // deleter.
    Owned<char, ::free> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
    if (!text) return make_error("the keymap has no text form");
    // The terminating zero is part of the text in the file and of the size announced.
    const std::size_t size = std::strlen(text.get()) + 1;
    UniqueFd file(::memfd_create("murla-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.valid()) return make_error(std::string("no memory file for the keymap: ") + std::strerror(errno));
    // A write may be partial. All of them come before the sealing, since the write seal would
    // refuse any later one.
    for (std::size_t written = 0; written < size;) {
      const ssize_t n = ::write(file.get(), text.get() + written, size - written);
      if (n <= 0) return make_error(std::string("the keymap was not written: ") + std::strerror(errno));
      written += static_cast<std::size_t>(n);
    }
    (void)::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    // libwayland duplicates the descriptor as it queues the request, so the file may close when
    // this function returns.
    zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                   static_cast<std::uint32_t>(size));
    return {};
  }

  Compositor compositor_;
  Owned<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy> manager_;
  Owned<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy> keyboard_;
  std::uint32_t control_mask_ = 0;
  std::uint32_t shift_mask_ = 0;
};

VirtualKeyboard::VirtualKeyboard() = default;

// Lets go of keys that were pressed and not yet released, last one first, each with the modifiers
// that remain. Failures are ignored, as the connection ends here anyway.
VirtualKeyboard::~VirtualKeyboard() {
  std::lock_guard lock(mutex_);
  if (connection_ && !held_.empty()) {
    std::vector<unsigned> still = held_;
    while (!still.empty()) {
      const unsigned key = still.back();
      still.pop_back();
      (void)connection_->send(key, false, still);
    }
  }
}

// The caller holds mutex_. A failure is not remembered, so the next call tries to connect again.
Status VirtualKeyboard::connect_locked() {
  if (connection_) return {};
  auto opened = VirtualKeyboardConnection::open();
  if (!opened) {
    log::info(kTarget, "No virtual keyboard: {}", opened.error().text);
    return opened.take_error();
  }
  connection_ = std::move(opened.value());
  log::info(kTarget, "Virtual keyboard ready on the Wayland compositor");
  return {};
}

bool VirtualKeyboard::available() {
  std::lock_guard lock(mutex_);
  return connect_locked().ok();
}

Status VirtualKeyboard::press(PasteChord chord) {
  std::lock_guard lock(mutex_);
  if (!connect_locked()) return make_error("cg_event_source_unavailable");
  held_.clear();
  for (const unsigned key : chord_keys(chord)) {
    // Recorded before sending, because send() expects the keys held after this one went down,
    // itself included.
    held_.push_back(key);
    if (!connection_->send(key, true, held_)) {
      // The connection broke: the compositor lets go of its keys with it.
      connection_.reset();
      held_.clear();
      return make_error("cg_keydown_unavailable");
    }
  }
  return {};
}

Status VirtualKeyboard::release() {
  std::lock_guard lock(mutex_);
  // Nothing held counts as success, so a release after a failed press does no harm.
  if (held_.empty()) return {};
  if (!connection_) {
    held_.clear();
    return make_error("cg_keyup_unavailable");
  }
  while (!held_.empty()) {
    const unsigned key = held_.back();
    // Removed before sending, for the same reason: for Control+V, V goes up with Control still in
    // the mask, then Control goes up with a mask of 0.
    held_.pop_back();
    if (!connection_->send(key, false, held_)) {
      connection_.reset();
      held_.clear();
      return make_error("cg_keyup_unavailable");
    }
  }
  return {};
}

}  // namespace murla::platform::wayland
