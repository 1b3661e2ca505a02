#pragma once
// The overlay window's commands: show, hide and update (answered at once;
// window errors only reach the diagnostic log), the merged state, and the
// page's answer to a ping.

#include "bridge/command.h"

namespace murla::commands::overlay::ops {

bridge::CommandOutcome show_overlay(bridge::CommandCall& call);
bridge::CommandOutcome hide_overlay(bridge::CommandCall& call);
bridge::CommandOutcome update_overlay_state(bridge::CommandCall& call);
bridge::CommandOutcome get_overlay_state(bridge::CommandCall& call);
bridge::CommandOutcome overlay_pong(bridge::CommandCall& call);

}  // namespace murla::commands::overlay::ops
