#include "commands/context.h"

namespace murla::commands::context {

Json get_active_app_context(murla::context::ContextDetector& detector) {
  return murla::context::to_json(detector.capture_preserving_external_target("query"));
}

}  // namespace murla::commands::context

namespace murla::commands::context::ops {

bridge::CommandOutcome get_active_app_context(bridge::CommandCall& call) {
  return context::get_active_app_context(call.state<murla::context::ContextDetector>());
}

}  // namespace murla::commands::context::ops
