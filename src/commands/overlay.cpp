/*
 * Forwards the overlay commands to the shared WindowState, where showing, hiding and updating
 * answer null without reporting an outcome and only get_overlay_state returns data.
 */
#include "commands/overlay.h"

#include "platform/app.h"
#include "window/window_state.h"

namespace murla::commands::overlay::ops {

bridge::CommandOutcome show_overlay(bridge::CommandCall& call) {
  call.state<window::WindowState>().show_overlay(call.app());
  return Json(nullptr);
}

bridge::CommandOutcome hide_overlay(bridge::CommandCall& call) {
  call.state<window::WindowState>().hide_overlay(call.app());
  return Json(nullptr);
}

bridge::CommandOutcome update_overlay_state(bridge::CommandCall& call) {
  call.state<window::WindowState>().update_overlay_state(call.app(), call.json("data"));
  return Json(nullptr);
}

bridge::CommandOutcome get_overlay_state(bridge::CommandCall& call) {
  return call.state<window::WindowState>().overlay_snapshot();
}

// The call is not used: the pong is recorded by a free function, not through WindowState.
bridge::CommandOutcome overlay_pong(bridge::CommandCall&) {
  window::record_overlay_pong();
  return Json(nullptr);
}

}  // namespace murla::commands::overlay::ops
