#pragma once
// An in-memory desktop for tests: which application is frontmost, what its
// focused element is, and which permissions are granted. Safe to change from
// a test while another thread captures.

#include <map>
#include <mutex>
#include <optional>

#include "platform/desktop_context.h"

namespace murla::platform::sim {

class SimDesktop final : public DesktopContext, public PermissionProbe {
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

 private:
  mutable std::mutex mutex_;
  std::optional<FrontmostApplication> frontmost_;
  std::map<std::uint32_t, FocusedElementFacts> focused_;
  PermissionChecks permissions_{true, true, true};
  int focused_queries_ = 0;
};

}  // namespace murla::platform::sim
