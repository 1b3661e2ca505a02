#include "platform/sim/sim_desktop.h"

namespace murla::platform::sim {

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
  return frontmost_;
}

std::optional<FocusedElementFacts> SimDesktop::focused_element(std::uint32_t process_id) {
  std::lock_guard lock(mutex_);
  ++focused_queries_;
  const auto it = focused_.find(process_id);
  if (it == focused_.end()) return std::nullopt;
  return it->second;
}

PermissionChecks SimDesktop::check() {
  std::lock_guard lock(mutex_);
  return permissions_;
}

}  // namespace murla::platform::sim
