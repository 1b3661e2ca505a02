/*
 * Keeps the overlay's layout, base width, pointer flag and payload, and applies them to the
 * overlay window. Updates are stored first and then applied if a window exists, so state set
 * before the window is built is picked up when it is created. The bounds are recomputed from the
 * primary display whenever the window is placed. Showing also sends a numbered ping and logs how
 * long ago the last pong was recorded. Window failures go to the diagnostic log or are dropped
 * rather than returned, except that a reveal reports whether the show succeeded.
 */
#include "window/window_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <iostream>
#include <limits>

#include "base/clock.h"
#include "base/logging.h"
#include "diagnostics/diagnostic_log.h"
#include "platform/app.h"

namespace murla::window {
namespace {

constexpr std::string_view kTarget = "murla::window";
// Stands in when the primary display is missing or its figures cannot be used.
constexpr platform::DisplayInfo kDefaultDisplay{1920, 1080, 1.0};

std::atomic<std::uint64_t> g_ping_seq{0};
// Zero means no pong has been recorded yet; show_overlay then logs an age of -1.
std::atomic<std::int64_t> g_last_pong_ms{0};

void diag(const std::string& line) { diagnostics::write_log_line("[overlay-diag] " + line); }

std::string error_text(const Status& status) { return status ? "none" : status.error().text; }

// The primary display's logical size and scale, as the show lines write it.
struct LogicalDisplay {
  double width;
  double height;
  double scale;
};
LogicalDisplay logical_display(const std::optional<platform::DisplayInfo>& display) {
  // The scale must be positive because it is the divisor: 2880 by 1800 at scale 2 is logged as
  // 1440 by 900. The sizes are not checked here, so a display reporting width 0 is logged with 0,
  // although calc_overlay_bounds falls back to the default display.
  const platform::DisplayInfo info = display && display->scale > 0 ? *display : kDefaultDisplay;
  return {info.width / info.scale, info.height / info.scale, info.scale};
}

// "err" keeps a failed query apart from a window that is really hidden.
std::string visible_text(const platform::Window& window) {
  const auto visible = window.is_visible();
  if (!visible) return "err";
  return visible.value() ? "true" : "false";
}

std::string position_text(const platform::Window& window) {
  const auto position = window.outer_position();
  return position ? fmt::format("{},{}", position->x, position->y) : "err";
}

std::string size_text(const platform::Window& window) {
  const auto size = window.outer_size();
  return size ? fmt::format("{}x{}", size->width, size->height) : "err";
}

// Tries the resize even when the move fails. The return value covers the move alone; a caller that
// needs the outcome of the resize must pass `size_status`.
Status place(platform::Window& window, const OverlayBounds& bounds, Status* size_status = nullptr) {
  Status moved = window.set_position(bounds.x, bounds.y);
  Status sized = window.set_size({bounds.width, bounds.height});
  if (size_status) *size_status = sized;
  return moved;
}

}  // namespace

std::string_view layout_name(OverlayLayout layout) {
  switch (layout) {
    case OverlayLayout::Base: return "Base";
    case OverlayLayout::Caption: return "Caption";
    case OverlayLayout::Fallback: return "Fallback";
  }
  return "Base";
}

std::string format_bounds(const OverlayBounds& bounds) {
  return fmt::format("({}, {}, {}, {})", bounds.x, bounds.y, bounds.width, bounds.height);
}

// Centres the overlay horizontally, 48 units above the bottom of the display. On the default
// display with base_width 200, Base is 248 by 104, so x is (1920 - 248) / 2 = 836 and y is 1080 -
// 104 - 48 = 928.
OverlayBounds calc_overlay_bounds(const std::optional<platform::DisplayInfo>& display, OverlayLayout layout,
                                  double base_width) {
  // These starting values are the Caption size; Fallback changes the height alone.
  double desired_width = 568.0;
  double desired_height = 192.0;
  switch (layout) {
    case OverlayLayout::Base:
      desired_width = base_width + 48.0;
      desired_height = 104.0;
      break;
    case OverlayLayout::Caption: break;
    case OverlayLayout::Fallback: desired_height = 272.0; break;
  }
  // One unusable figure rejects the whole display, its origin included, so sizes and origin are
  // never mixed from two displays.
  const bool known = display && display->scale > 0 && display->width > 0 && display->height > 0;
  const platform::DisplayInfo info = known ? *display : kDefaultDisplay;
  const double screen_width = info.width / info.scale;
  const double screen_height = info.height / info.scale;
  // The lower limit is applied last and wins over the 40-unit margin. On a screen 150 wide,
  // Caption is first cut to 110 and then raised to 160, which makes x -5.
  const double width = std::max(std::min(desired_width, screen_width - 40.0), 160.0);
  const double height = std::max(std::min(desired_height, screen_height - 40.0), 56.0);
  // std::round rounds halves away from zero.
  const double x = std::round((screen_width - width) * 0.5);
  // Kept at least 8 below the top: a screen 80 high gives height 56 and 80 - 56 - 48 = -24, raised
  // to 8.
  const double y = std::max(screen_height - height - 48.0, 8.0);
  // y loses its fraction here, while x was rounded above: height 1200 at scale 1.75 in Base gives
  // 533.71 and so 533. The origin is added as reported, without dividing it by the scale.
  return OverlayBounds{static_cast<int>(x) + info.origin_x, static_cast<int>(y) + info.origin_y,
                       static_cast<int>(std::round(width)), static_cast<int>(std::round(height))};
}

OverlayBounds calc_overlay_bounds(const platform::App& app, OverlayLayout layout, double base_width) {
  return calc_overlay_bounds(app.primary_display(), layout, base_width);
}

// Merges top-level members only: {"state": "hidden"} over {"state": "final", "layout": "caption"}
// keeps the layout, while a nested object is replaced whole. If either side is not an object, the
// update takes the place of everything stored.
void merge_overlay_payload(Json& stored, const Json& update) {
  if (stored.is_object() && update.is_object()) {
    for (auto it = update.begin(); it != update.end(); ++it) stored[it.key()] = it.value();
    return;
  }
  stored = update;
}

platform::WindowConfig overlay_window_config(const OverlayBounds& bounds) {
  platform::WindowConfig config;
  config.label = std::string(kOverlayLabel);
  config.page = "overlay.html";
  config.title = "Murla Overlay";
  config.inner_size = {bounds.width, bounds.height};
  config.centered = false;
  config.resizable = false;
  config.decorations = false;
  config.transparent = true;
  // The overlay's own background colour, where no compositing manager lets
  // the window be see-through.
  config.opaque_background = {0x0b, 0x0b, 0x0c};
  config.shadow = false;
  config.always_on_top = true;
  // Built hidden, so create_overlay can place the window before deciding whether to show it.
  config.visible = false;
  config.focused = false;
  config.focusable = false;
  config.skip_taskbar = true;
  config.background_throttling = false;
  return config;
}

std::uint64_t ping_seq() { return g_ping_seq.load(); }
std::int64_t last_pong_ms() { return g_last_pong_ms.load(); }
void record_overlay_pong() { g_last_pong_ms.store(murla::now_ms()); }

// The payload starts as an object so that the first update merges into it, and a snapshot taken
// before then already reads as hidden.
WindowState::WindowState() : payload_(Json{{"state", "hidden"}}) {}

// This getter and the ones below each lock just their own field and return a copy. Values read one
// after another may therefore come from different updates.
OverlayLayout WindowState::layout() const {
  std::lock_guard lock(layout_mutex_);
  return layout_;
}

bool WindowState::accepts_pointer() const {
  std::lock_guard lock(pointer_mutex_);
  return accepts_pointer_;
}

Json WindowState::overlay_snapshot() const {
  std::lock_guard lock(payload_mutex_);
  return payload_;
}

double WindowState::base_width() const {
  std::lock_guard lock(width_mutex_);
  return base_width_;
}

std::optional<std::string> WindowState::meeting_window_owner() const {
  std::lock_guard lock(owner_mutex_);
  return meeting_window_owner_;
}

void WindowState::set_accepts_pointer(bool accepts) {
  std::lock_guard lock(pointer_mutex_);
  accepts_pointer_ = accepts;
}

void WindowState::prewarm_overlay(platform::App& app, PageLoad page) {
  // An existing window is left as it is, so repeated calls do no harm.
  if (app.window(kOverlayLabel)) return;
  create_overlay(app, layout(), true, base_width(), page);
}

void WindowState::load_overlay_page(platform::App& app, std::string_view reason) {
  const auto window = app.window(kOverlayLabel);
  if (!window) return;
  const Status loading = window->load_page();
  diag(fmt::format("overlay page load reason=\"{}\" err={}", reason, error_text(loading)));
}

void WindowState::create_overlay(platform::App& app, OverlayLayout layout, bool prewarmed, double base_width,
                                 PageLoad page) {
  const bool is_fallback = layout == OverlayLayout::Fallback;
  const OverlayBounds requested = calc_overlay_bounds(app, layout, base_width);
  platform::WindowConfig config = overlay_window_config(requested);
  // Only a prewarmed window can be built without its page; load_overlay_page then loads it later.
  // A window re-created for a show has to load at once.
  config.load_page_at_creation = !prewarmed || page == PageLoad::WithTheWindow;
  // Windows are built on the main thread; from elsewhere the build is posted
  // there and waited for.
  Result<std::shared_ptr<platform::Window>> built = make_error("overlay window not built");
  if (app.on_main_thread()) {
    built = app.create_window(config);
  } else {
    // The promise is shared with the posted task because that task may still run after the wait
    // below has given up, and it needs somewhere to put its result. The config is copied into the
    // task for the same reason.
    auto done = std::make_shared<std::promise<Result<std::shared_ptr<platform::Window>>>>();
    auto future = done->get_future();
    const Status posted =
        app.post_main_thread_task([&app, config, done] { done->set_value(app.create_window(config)); });
    if (!posted) {
      built = posted.error();
    } else if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      built = future.get();
    } else {
      built = make_error("timed out waiting for the main thread");
    }
  }
  if (!built) {
    std::cerr << fmt::format("[overlay] create_overlay: FAILED: {}\n", built.error().text);
    log::error(kTarget, "Failed to create overlay window: {}", built.error().text);
    diag(fmt::format("create_overlay FAILED is_fallback={} bounds={} err={}", is_fallback, format_bounds(requested),
                     built.error().text));
    return;
  }
  platform::Window& window = **built;
  // Read again because an update may have arrived during the build. With no window to adjust, it
  // could only store its values, and placing by the arguments of this call would lose them.
  const OverlayLayout latest_layout = this->layout();
  const double latest_width = this->base_width();
  const bool pointer = accepts_pointer();
  const OverlayBounds latest = calc_overlay_bounds(app, latest_layout, latest_width);
  (void)place(window, latest);
  (void)window.set_ignore_cursor_events(!pointer);
  // A prepared window stays unmapped, its page loading, until the first
  // reveal or show: nothing flashes up at start-up, and the task bar, the
  // window list and the focus never see it. A window re-created for a show
  // is shown at once.
  const Status shown = prewarmed ? Status{} : window.show();
  diag(fmt::format(
      "create_overlay OK is_fallback={} prewarmed={} requested_bounds={} latest_layout={} latest_bounds={} show_err={} "
      "now_visible={}",
      is_fallback, prewarmed, format_bounds(requested), layout_name(latest_layout), format_bounds(latest),
      error_text(shown), visible_text(window)));
}

void WindowState::show_overlay(platform::App& app) {
  const OverlayLayout current = layout();
  const bool pointer = accepts_pointer();
  const double width = base_width();
  const OverlayBounds target = calc_overlay_bounds(app, current, width);
  const LogicalDisplay monitor = logical_display(app.primary_display());
  const bool is_fallback = current == OverlayLayout::Fallback;

  const auto window = app.window(kOverlayLabel);
  if (!window) {
    diag(fmt::format(
        "show begin handle=MISSING layout={} fallback={} target_bounds={} monitor={}x{}@{:.2f} — recreating",
        layout_name(current), is_fallback, format_bounds(target), monitor.width, monitor.height, monitor.scale));
    // Passing false for `prewarmed` makes the new window load its page and show itself, so the
    // ping and the steps below are skipped.
    create_overlay(app, current, false, width);
    return;
  }
  const std::string was_visible = visible_text(*window);
  const std::string outer_pos = position_text(*window);
  const std::string outer_size = size_text(*window);
  // Incremented before use, so the first ping carries 1.
  const std::uint64_t seq = ++g_ping_seq;
  // Read before the ping goes out, so the age belongs to an earlier answer: a pong at 5000 seen at
  // 8200 is logged as 3200.
  const std::int64_t pong = g_last_pong_ms.load();
  const std::int64_t pong_age = pong == 0 ? -1 : murla::now_ms() - pong;
  app.emit("overlay-ping", Json(seq));
  diag(fmt::format(
      "show begin handle=present layout={} fallback={} was_visible={} outer_pos={} outer_size={} target_bounds={} "
      "monitor={}x{}@{:.2f} ping_seq={} last_pong_age_ms={} ping_emit_err={}",
      layout_name(current), is_fallback, was_visible, outer_pos, outer_size, format_bounds(target), monitor.width,
      monitor.height, monitor.scale, seq, pong_age, "none"));

  Status size_status;
  const Status pos_status = place(*window, target, &size_status);
  // Comes before show() so that the window already refuses the focus when it appears.
  const Status focusable_status = window->set_focusable(false);
  const Status show_status = window->show();
  const Status aot_status = window->set_always_on_top(true);
  (void)window->set_ignore_cursor_events(!pointer);
  // Every step is attempted even after a failure, and a single failed one turns the line to WARN.
  // The cursor setting is not counted.
  const bool all_ok = pos_status && size_status && focusable_status && show_status && aot_status;
  diag(fmt::format(
      "show end [{}] now_visible={} now_outer_pos={} pos_err={} size_err={} focusable_err={} show_err={} aot_err={}",
      all_ok ? "INFO" : "WARN", visible_text(*window), position_text(*window), error_text(pos_status),
      error_text(size_status), error_text(focusable_status), error_text(show_status), error_text(aot_status)));
}

// Applies the latest stored state to the existing window and shows it. Unlike show_overlay it
// never creates one: a missing window returns false. Otherwise the result reflects show() alone,
// as failures of the earlier steps are ignored.
bool WindowState::reveal_prewarmed_overlay(platform::App& app) {
  const auto window = app.window(kOverlayLabel);
  if (!window) return false;
  const OverlayLayout current = layout();
  const double width = base_width();
  const bool pointer = accepts_pointer();
  const OverlayBounds bounds = calc_overlay_bounds(app, current, width);
  (void)place(*window, bounds);
  (void)window->set_focusable(false);
  (void)window->set_always_on_top(true);
  (void)window->set_ignore_cursor_events(!pointer);
  const bool shown = window->show().ok();
  diag(fmt::format("prewarmed reveal layout={} bounds={} show_ok={} focusable=false", layout_name(current),
                   format_bounds(bounds), shown));
  return shown;
}

// Resets the stored state before looking for the window, so even without one the next creation
// starts from the Base layout with the pointer off.
void WindowState::hide_overlay(platform::App& app) {
  OverlayLayout previous;
  {
    std::lock_guard lock(layout_mutex_);
    previous = layout_;
    layout_ = OverlayLayout::Base;
  }
  set_accepts_pointer(false);
  // Merged rather than assigned, so other members, such as a "baseWidth" sent earlier, stay in the
  // payload.
  const Json hidden = Json{{"state", "hidden"}, {"layout", "base"}};
  {
    std::lock_guard lock(payload_mutex_);
    merge_overlay_payload(payload_, hidden);
  }
  const auto window = app.window(kOverlayLabel);
  if (!window) {
    diag(fmt::format("hide handle=MISSING prev_layout={}", layout_name(previous)));
    return;
  }
  (void)window->set_ignore_cursor_events(true);
  const std::string was_visible = visible_text(*window);
  (void)place(*window, calc_overlay_bounds(app, OverlayLayout::Base, base_width()));
  // Sent before the window is hidden and after it has been put back to the Base bounds.
  app.emit("overlay-state", hidden);
  const Status hidden_status = window->hide();
  diag(fmt::format("idle-hidden prev_layout={} was_visible={} emit_err={} hide_err={}", layout_name(previous),
                   was_visible, "none", error_text(hidden_status)));
}

// Stores the whole update in the payload, then derives width, layout and pointer flag from the
// members it recognises, and finally adjusts the window. A member that is absent or of the wrong
// type leads to no error.
void WindowState::update_overlay_state(platform::App& app, const Json& update) {
  {
    std::lock_guard lock(payload_mutex_);
    merge_overlay_payload(payload_, update);
  }
  // Gives nullptr for a missing key or an update that is not an object. The pointer refers into
  // `update` and is valid no longer than it.
  const auto field = [&update](const char* key) -> const Json* {
    if (!update.is_object()) return nullptr;
    const auto it = update.find(key);
    return it == update.end() ? nullptr : &*it;
  };
  const Json* state_value = field("state");
  // A state that is not a string counts as absent, like an empty one.
  const std::string state = state_value && state_value->is_string() ? state_value->get<std::string>() : std::string();
  const Json* layout_value = field("layout");
  const bool layout_given = layout_value && layout_value->is_string();

  bool width_changed = false;
  if (const Json* width_value = field("baseWidth"); width_value && width_value->is_number()) {
    const double width = width_value->get<double>();
    // Both limits are allowed. A width outside them, or NaN, which fails both comparisons, leaves
    // the current width alone.
    if (width >= kMinBaseWidth && width <= kMaxBaseWidth) {
      std::lock_guard lock(width_mutex_);
      // Compared before the new width is stored, so sending the same width again does not move the
      // window.
      width_changed = std::abs(width - base_width_) > std::numeric_limits<double>::epsilon();
      base_width_ = width;
    }
  }

  std::optional<OverlayLayout> next;
  // The "fallback" state wins over any layout given with it. Otherwise a given layout decides,
  // with any name but "caption" meaning Base, and a state alone returns to Base: {"state":
  // "thinking"} ends a caption. With neither, as in an update of "baseWidth" alone, the layout
  // stays.
  if (state == "fallback") {
    next = OverlayLayout::Fallback;
  } else if (layout_given) {
    next = layout_value->get<std::string>() == "caption" ? OverlayLayout::Caption : OverlayLayout::Base;
  } else if (!state.empty()) {
    next = OverlayLayout::Base;
  }

  // A state decides the pointer flag by itself, and one not listed here turns it off. A layout
  // without a state also turns it off; an update with neither leaves it unchanged.
  if (!state.empty()) {
    set_accepts_pointer(state == "listening" || state == "thinking" || state == "final" || state == "error" ||
                        state == "fallback");
  } else if (layout_given) {
    set_accepts_pointer(false);
  }

  bool layout_changed = false;
  OverlayLayout current;
  {
    std::lock_guard lock(layout_mutex_);
    if (next) {
      layout_changed = *next != layout_;
      layout_ = *next;
    }
    // Copied under the same lock as the change, so the placement below uses the layout this call
    // settled on.
    current = layout_;
  }

  const auto window = app.window(kOverlayLabel);
  // Without a window nothing is sent; the stored values wait for create_overlay, and the merged
  // payload can be read through overlay_snapshot.
  if (!window) return;
  if (width_changed || layout_changed) {
    (void)place(*window, calc_overlay_bounds(app, current, base_width()));
    (void)window->set_always_on_top(true);
  }
  (void)window->set_ignore_cursor_events(!accepts_pointer());
  // Fallback is the one layout that makes a hidden window appear from here; the others wait for a
  // show or a reveal.
  if (current == OverlayLayout::Fallback) (void)window->show();
  // Carries just this update, not the merged payload, so the receiver has to merge it as well.
  app.emit("overlay-state", update);
}

}  // namespace murla::window
