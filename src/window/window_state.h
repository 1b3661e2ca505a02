#pragma once
// What the native side keeps about the overlay and meeting windows: the
// overlay's layout, whether it takes the pointer, its state object, its base
// width, and which meeting owns the meeting window. One lock per field; no
// operation holds two.
//
// The overlay window itself is prepared once at start-up and never
// destroyed; it is shown, revealed, updated and hidden through the window
// handle of the desktop framework, so every operation here is safe from any
// thread. Window and event failures never reach the caller: they are written
// to the diagnostic log as "[overlay-diag]" lines.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/window.h"

namespace murla::platform {
class App;
}

namespace murla::window {

enum class OverlayLayout { Base, Caption, Fallback };

// "Base", "Caption", "Fallback".
std::string_view layout_name(OverlayLayout layout);

inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr double kMinBaseWidth = 160.0;
inline constexpr double kMaxBaseWidth = 600.0;

// The overlay's placement in logical points.
struct OverlayBounds {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const OverlayBounds&, const OverlayBounds&) = default;
};
// "(x, y, width, height)" as the diagnostic lines write it.
std::string format_bounds(const OverlayBounds& bounds);

// Placement on the primary display: centred, 48 points above its bottom
// edge, never closer than 8 points to its top, clamped to the display less
// 40 points. Without a display 1920 × 1080 at scale 1 is assumed. On X11 a
// monitor can sit anywhere in the screen, so its origin is added.
OverlayBounds calc_overlay_bounds(const std::optional<platform::DisplayInfo>& display, OverlayLayout layout,
                                  double base_width);
OverlayBounds calc_overlay_bounds(const platform::App& app, OverlayLayout layout, double base_width);

// Shallow merge of an update into the stored payload: two objects merge key
// by key (nested values replaced whole, nothing removed); otherwise the
// stored value becomes a copy of the update.
void merge_overlay_payload(Json& stored, const Json& update);

// The overlay window's builder settings for a layout's bounds.
platform::WindowConfig overlay_window_config(const OverlayBounds& bounds);

// Counters of the overlay's ping and pong.
std::uint64_t ping_seq();
std::int64_t last_pong_ms();
// overlay_pong: records when the page answered a ping.
void record_overlay_pong();

class WindowState {
 public:
  static constexpr std::string_view kStateTypeName = "murla::window::WindowState";
  static constexpr double kDefaultBaseWidth = 360.0;

  // Layout Base, pointer off, overlay state {"state":"hidden"}, base width
  // 360, no meeting-window owner.
  WindowState();

  OverlayLayout layout() const;
  bool accepts_pointer() const;
  // A copy of the merged payload (get_overlay_state).
  Json overlay_snapshot() const;
  double base_width() const;
  std::optional<std::string> meeting_window_owner() const;

  // When a prepared overlay's page (the voice runtime) loads: with the
  // window, or once asked (load_overlay_page, or the window's first show).
  enum class PageLoad { WithTheWindow, WhenAsked };

  // Creates the overlay window when none exists (setup); it stays hidden.
  void prewarm_overlay(platform::App& app, PageLoad page = PageLoad::WithTheWindow);
  // Builds the window at the bounds of the latest layout; it ends shown
  // unless it is prewarmed. Only a prewarmed window can wait with its page.
  void create_overlay(platform::App& app, OverlayLayout layout, bool prewarmed, double base_width,
                      PageLoad page = PageLoad::WithTheWindow);
  // Starts loading the overlay's page unless it has started (or there is no
  // overlay); `reason` goes to the diagnostic log. Main thread.
  void load_overlay_page(platform::App& app, std::string_view reason);
  // Re-creates a missing window; otherwise pings the page and shows it.
  void show_overlay(platform::App& app);
  // The fast path of the trigger: shows an existing window; false when it is
  // missing or could not be shown.
  bool reveal_prewarmed_overlay(platform::App& app);
  // Back to the hidden Base state; the window is hidden.
  void hide_overlay(platform::App& app);
  // Merges the update, recomputes layout and pointer, resizes and emits
  // "overlay-state" with the update as received.
  void update_overlay_state(platform::App& app, const Json& update);

  // The meeting window (meeting_window.cpp), owned by at most one meeting at
  // a time. Prepare claims it for the meeting (another owner refuses with
  // "another_meeting_window_is_active") and builds it hidden when missing;
  // show prepares, then shows and focuses it; hide keeps the owner. Only
  // destroy-when-empty releases the window: when the owner is this meeting,
  // the meeting is still being promoted and it holds no text. Answers
  // whether the owner was cleared. Main thread.
  Status prepare_meeting_window(platform::App& app, std::string_view meeting_id);
  Status show_meeting_window(platform::App& app, std::string_view meeting_id);
  Status hide_meeting_window(platform::App& app);
  Result<bool> destroy_empty_meeting_window(platform::App& app, std::string_view meeting_id, bool is_promoting,
                                            bool has_text);

 private:
  void set_accepts_pointer(bool accepts);

  mutable std::mutex layout_mutex_;
  OverlayLayout layout_ = OverlayLayout::Base;
  mutable std::mutex pointer_mutex_;
  bool accepts_pointer_ = false;
  mutable std::mutex payload_mutex_;
  Json payload_;
  mutable std::mutex width_mutex_;
  double base_width_ = kDefaultBaseWidth;
  mutable std::mutex owner_mutex_;
  std::optional<std::string> meeting_window_owner_;
};

}  // namespace murla::window
