#pragma once
// The context command: the current insertion target.

#include "base/json.h"
#include "bridge/command.h"
#include "context/context_detector.h"

namespace murla::commands::context {

// The target as the detector's target rule gives it, captured with the
// reason "query".
Json get_active_app_context(murla::context::ContextDetector& detector);

}  // namespace murla::commands::context

namespace murla::commands::context::ops {

bridge::CommandOutcome get_active_app_context(bridge::CommandCall& call);

}  // namespace murla::commands::context::ops
