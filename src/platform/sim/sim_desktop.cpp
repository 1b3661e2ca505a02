/*
 * Plays the desktop in memory: setters fill in applications, windows, focus and permissions, and
 * the queries and text insertion calls answer from that state and record what was asked of them.
 * Each public method takes the one mutex, while the helpers ending in _locked expect it to be held
 * already. Activation is the only delayed effect: activate_window leaves a pending entry, and
 * settle_locked makes it the frontmost application once the virtual clock reaches its due time.
 */
#include "platform/sim/sim_desktop.h"

#include <algorithm>

namespace murla::platform::sim {

// Leaves a pending activation in place, so one that falls due later still replaces the application
// set here.
void SimDesktop::set_frontmost(std::optional<FrontmostApplication> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}

void SimDesktop::set_focused_element(std::uint32_t process_id, std::optional<FocusedElementFacts> facts) {
  std::lock_guard lock(mutex_);
  if (facts) {
    focused_[process_id] = *facts;
  } else {
    focused_.erase(process_id);
  }
}

void SimDesktop::set_permissions(PermissionChecks checks) {
  std::lock_guard lock(mutex_);
  permissions_ = checks;
}

int SimDesktop::focused_element_queries() const {
  std::lock_guard lock(mutex_);
  return focused_queries_;
}

std::optional<FrontmostApplication> SimDesktop::frontmost_application() {
  std::lock_guard lock(mutex_);
  settle_locked();
  return frontmost_;
}

std::optional<FocusedElementFacts> SimDesktop::focused_element(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  // Counted before the lookup, so queries that find no element count too.
  ++focused_queries_;
  const auto it = focused_.find(process_id);
  if (it == focused_.end()) return std::nullopt;
  return it->second;
}

PermissionChecks SimDesktop::check() {
  std::lock_guard lock(mutex_);
  return permissions_;
}

void SimDesktop::add_application(FrontmostApplication app) {
  std::lock_guard lock(mutex_);
  // The ids must be read before app is moved from on the next line. A window id of 0 means no
  // window and is not listed, so it can never be chosen for activation.
  if (app.window_id != 0) windows_.emplace_back(app.process_id, app.window_id);
  running_[app.process_id] = std::move(app);
}

void SimDesktop::add_window(std::uint32_t process_id, std::uint32_t window_id) {
  std::lock_guard lock(mutex_);
  windows_.emplace_back(process_id, window_id);
}

void SimDesktop::unmap_window(std::uint32_t window_id) {
  std::lock_guard lock(mutex_);
  // Nothing takes an id out of this list again, so a window stays unmapped for the life of the
  // object.
  unmapped_.push_back(window_id);
}

void SimDesktop::set_window_class(std::uint32_t window_id, WindowClass window_class) {
  std::lock_guard lock(mutex_);
  classes_[window_id] = std::move(window_class);
}

void SimDesktop::set_activation_delay_ms(std::int64_t delay) {
  std::lock_guard lock(mutex_);
  // Read when an activation is requested, so one already pending keeps its due time.
  activation_delay_ms_ = delay;
}

std::vector<std::uint32_t> SimDesktop::activation_requests() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

std::vector<std::uint32_t> SimDesktop::activated_windows() const {
  std::lock_guard lock(mutex_);
  return activated_windows_;
}

std::string SimDesktop::inserted_text(std::uint32_t process_id) const {
  std::lock_guard lock(mutex_);
  const auto it = inserted_.find(process_id);
  return it == inserted_.end() ? std::string() : it->second;
}

std::vector<std::uint32_t> SimDesktop::paste_keystrokes() const {
  std::lock_guard lock(mutex_);
  return pastes_;
}

std::vector<PasteChord> SimDesktop::paste_chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

std::vector<std::uint32_t> SimDesktop::pasted_windows() const {
  std::lock_guard lock(mutex_);
  return pasted_windows_;
}

std::int64_t SimDesktop::virtual_ms() const {
  std::lock_guard lock(mutex_);
  return clock_ms_;
}

void SimDesktop::settle_locked() {
  // Due exactly at its time: requested at 100 with a delay of 50, it is still pending at 149 and
  // takes effect at 150.
  if (!pending_activation_ || clock_ms_ < pending_activation_->due_ms) return;
  const auto it = running_.find(pending_activation_->process_id);
  if (it != running_.end()) {
    frontmost_ = it->second;
    // The stored application carries the window it was added with, so the window actually
    // activated has to be written over it.
    frontmost_->window_id = pending_activation_->window_id;
  }
  pending_activation_.reset();
}

bool SimDesktop::mapped_locked(std::uint32_t window_id) const {
  return std::find(unmapped_.begin(), unmapped_.end(), window_id) == unmapped_.end();
}

FrontmostIdentity SimDesktop::frontmost_identity() {
  std::lock_guard lock(mutex_);
  settle_locked();
  if (!frontmost_) return {};
  return {frontmost_->process_id, frontmost_->application_id, frontmost_->window_id};
}

std::uint32_t SimDesktop::activate_window(std::uint32_t process_id, std::uint32_t window_id) {
  std::lock_guard lock(mutex_);
  // Recorded before any check, so requests for unknown processes or ones without a mapped window
  // show up as well.
  activations_.push_back(process_id);
  if (!running_.count(process_id)) return 0;
  // The window itself while it is mapped, else the process's first mapped
  // one, as a window manager's client list has them.
  std::uint32_t target = 0;
  for (const auto& [owner, window] : windows_) {
    if (owner == process_id && window == window_id && mapped_locked(window)) target = window;
  }
  // Runs to effect only when the wanted window was not found, and stops choosing after the first
  // match. With windows 70 and 71 of one process and 70 unmapped, asking for 70 gives 71.
  for (const auto& [owner, window] : windows_) {
    if (target == 0 && owner == process_id && mapped_locked(window)) target = window;
  }
  if (target == 0) return 0;
  activated_windows_.push_back(target);
  // A negative delay adds no pending entry, yet the target is still recorded and returned, as for
  // a request that was sent but ignored. A newer activation replaces one still pending.
  if (activation_delay_ms_ >= 0) pending_activation_ = Activation{process_id, target, clock_ms_ + activation_delay_ms_};
  // With a delay of 0 the activation is due at once, so the window is in front before this
  // returns.
  settle_locked();
  return target;
}

bool SimDesktop::window_has_input_focus(std::uint32_t window_id) {
  std::lock_guard lock(mutex_);
  settle_locked();
  // The test for 0 keeps a frontmost application without a window from matching. An unmapped
  // window can still be the frontmost one, hence the separate mapped check.
  return window_id != 0 && frontmost_ && frontmost_->window_id == window_id && mapped_locked(window_id);
}

WindowClass SimDesktop::window_class(std::uint32_t window_id) {
  std::lock_guard lock(mutex_);
  const auto it = classes_.find(window_id);
  return it == classes_.end() ? WindowClass{} : it->second;
}

bool SimDesktop::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  return permissions_.accessibility;
}

bool SimDesktop::can_post_events() {
  std::lock_guard lock(mutex_);
  return permissions_.post_event;
}

Status SimDesktop::insert_text(std::uint32_t process_id, const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto it = focused_.find(process_id);
  if (it == focused_.end()) {
    // Tells an unknown process from a known one without a focused element. An application may be
    // known only through set_frontmost, so being in running_ is not required.
    if (!running_.count(process_id) && !(frontmost_ && frontmost_->process_id == process_id)) {
      return make_error("ax_application_unavailable");
    }
    return make_error("ax_focused_element_error_0");
  }
  const FocusedElementFacts& facts = it->second;
  if (!facts.editable_text || facts.read_only || facts.password) return make_error("ax_selected_text_not_settable_0");
  inserted_[process_id] += text;
  return {};
}

Status SimDesktop::press_paste_key(PasteChord chord) {
  std::lock_guard lock(mutex_);
  // Only remembers the chord; the paste is recorded on release, against whatever is frontmost by
  // then. An activation that falls due during a pause between the two halves therefore changes the
  // recorded target.
  paste_key_down_ = chord;
  return {};
}

Status SimDesktop::release_paste_key() {
  std::lock_guard lock(mutex_);
  // A release without a press succeeds but records nothing. The three lists grow together, so the
  // same index in each describes the same paste, with 0 standing for no frontmost application.
  if (paste_key_down_) {
    pastes_.push_back(frontmost_ ? frontmost_->process_id : 0);
    pasted_windows_.push_back(frontmost_ ? frontmost_->window_id : 0);
    chords_.push_back(*paste_key_down_);
  }
  paste_key_down_.reset();
  return {};
}

void SimDesktop::pause_ms(int milliseconds) {
  std::lock_guard lock(mutex_);
  // The only place where the virtual clock moves; the calling thread does not sleep.
  clock_ms_ += milliseconds;
  settle_locked();
}

}  // namespace murla::platform::sim
