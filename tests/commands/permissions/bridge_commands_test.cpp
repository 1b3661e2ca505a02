// The context and permission commands as a page calls them through the
// command bridge, on whatever desktop the test runs on.

#include <gtest/gtest.h>

#include "support/command_test_support.h"

namespace murla::testing {
namespace {

// Checks the shape of the answers rather than the desktop's real state, since the permissions may
// be granted or not wherever it runs. Key lists are collected in iteration order and compared as
// vectors, so a renamed, added or moved member fails.
TEST(ContextPermissionCommandsTest, AnswerTheirRecordsThroughTheBridge) {
  CommandHarness harness;

  const Json context = harness.invoke("get_active_app_context");
  ASSERT_EQ(context["ok"], true) << context.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : context["value"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"reason", "timestamp", "applicationId", "processId", "applicationName",
                                            "applicationPath", "windowTitle", "focusedElementRole", "hasCaret",
                                            "isKeyboardFocusable", "isEnabled", "isReadOnly", "windowId"}));
  EXPECT_EQ(context["value"]["reason"], "query");

  // Only the type of each check is fixed here; its value depends on the desktop.
  const Json preflight = harness.invoke("get_macos_permissions");
  ASSERT_EQ(preflight["ok"], true) << preflight.dump();
  std::vector<std::string> checks;
  for (const auto& [key, value] : preflight["value"].items()) {
    checks.push_back(key);
    EXPECT_TRUE(value.is_boolean()) << key;
  }
  EXPECT_EQ(checks, (std::vector<std::string>{"postEvent", "listenEvent", "axTrusted"}));
  // Nothing changes the permission between the two calls, so the request has to agree with the
  // earlier preflight.
  EXPECT_EQ(harness.invoke("request_accessibility_access")["value"], preflight["value"]["axTrusted"]);

  // The kind is refused before any settings program is needed, so this holds on a desktop without
  // one.
  EXPECT_EQ(harness.invoke("open_macos_privacy_settings", R"({"kind":"camera"})"), failed("不支持的权限类型"));
}

}  // namespace
}  // namespace murla::testing
