#pragma once
// An in-memory desktop for tests: which application is frontmost, what its
// focused element is, and which permissions are granted. Safe to change from
// a test while another thread captures.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_context.h"
#include "platform/text_insertion.h"

namespace murla::platform::sim {

// Text insertion runs on a virtual clock: pauses only advance it, and an
// activation takes effect once the clock has passed its delay.
class SimDesktop final : public DesktopContext, public PermissionProbe, public TextInsertion {
 public:
  // Makes the application frontmost (nullopt: no active window).
  void set_frontmost(std::optional<FrontmostApplication> app);
  // The focused element of the application with this process id (nullopt:
  // accessibility finds none).
  void set_focused_element(std::uint32_t process_id, std::optional<FocusedElementFacts> facts);
  void set_permissions(PermissionChecks checks);

  // How often accessibility was asked, for checks that Murla's own element
  // is never examined.
  int focused_element_queries() const;

  std::optional<FrontmostApplication> frontmost_application() override;
  std::optional<FocusedElementFacts> focused_element(std::uint32_t process_id) override;
  PermissionChecks check() override;

  // An application that is running (and can be activated) without being
  // frontmost; its window is `app.window_id`.
  void add_application(FrontmostApplication app);
  // Another window of a running application; windows open in this order.
  void add_window(std::uint32_t process_id, std::uint32_t window_id);
  // An unmapped window stays where it is in the window manager's eyes (it
  // may stay the active window) but takes no keys and cannot be activated.
  void unmap_window(std::uint32_t window_id);
  // The WM_CLASS of a window (empty parts otherwise).
  void set_window_class(std::uint32_t window_id, WindowClass window_class);
  // Activations become effective this many virtual milliseconds later; a
  // negative delay never (the window manager ignores the request).
  void set_activation_delay_ms(std::int64_t delay);
  // Process ids whose activation was requested, in order, and the windows
  // asked for.
  std::vector<std::uint32_t> activation_requests() const;
  std::vector<std::uint32_t> activated_windows() const;
  // The text inserted directly into each process's focused element.
  std::string inserted_text(std::uint32_t process_id) const;
  // Process ids that were frontmost when a paste keystroke was completed,
  // and the chords.
  std::vector<std::uint32_t> paste_keystrokes() const;
  std::vector<PasteChord> paste_chords() const;
  // Windows that were frontmost when a paste keystroke was completed.
  std::vector<std::uint32_t> pasted_windows() const;
  std::int64_t virtual_ms() const;

  FrontmostIdentity frontmost_identity() override;
  std::uint32_t activate_window(std::uint32_t process_id, std::uint32_t window_id) override;
  bool window_has_input_focus(std::uint32_t window_id) override;
  WindowClass window_class(std::uint32_t window_id) override;
  bool accessibility_trusted() override;
  bool can_post_events() override;
  Status insert_text(std::uint32_t process_id, const std::string& text) override;
  Status press_paste_key(PasteChord chord) override;
  Status release_paste_key() override;
  void pause_ms(int milliseconds) override;

 private:
  mutable std::mutex mutex_;
  std::optional<FrontmostApplication> frontmost_;
  std::map<std::uint32_t, FocusedElementFacts> focused_;
  PermissionChecks permissions_{true, true, true};
  int focused_queries_ = 0;
  void settle_locked();
  bool mapped_locked(std::uint32_t window_id) const;
  std::map<std::uint32_t, FrontmostApplication> running_;
  std::int64_t activation_delay_ms_ = 0;
  // Windows of the running applications, in opening order, with their
  // process; unmapped ones; WM_CLASS values.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows_;
  std::vector<std::uint32_t> unmapped_;
  std::map<std::uint32_t, WindowClass> classes_;
  struct Activation {
    std::uint32_t process_id;
    std::uint32_t window_id;
    std::int64_t due_ms;
  };
  std::optional<Activation> pending_activation_;
  std::vector<std::uint32_t> activations_;
  std::vector<std::uint32_t> activated_windows_;
  std::map<std::uint32_t, std::string> inserted_;
  std::vector<std::uint32_t> pastes_;
  std::vector<std::uint32_t> pasted_windows_;
  std::vector<PasteChord> chords_;
  std::optional<PasteChord> paste_key_down_;
  std::int64_t clock_ms_ = 0;
};

}  // namespace murla::platform::sim
