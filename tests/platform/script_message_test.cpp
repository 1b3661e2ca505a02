#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/script_interface.h"
#include "support/nested_json.h"

namespace murla::platform {
namespace {

using testing::nested_array_text;

TEST(ScriptMessageTest, MessagesAreReadOrRefusedWithAPlainText) {
  struct Case {
    std::string text;
    std::optional<std::string> command;  // nullopt: refused
    std::string args_or_error;
  };
  const std::string deepest_args = nested_array_text(kMaxJsonDepth - 1);  // inside the message object
  const Case cases[] = {
      {R"({"command":"store_get","args":{"key":"a"}})", "store_get", R"({"key":"a"})"},
      {R"({"command":"quit_murla"})", "quit_murla", "{}"},
      {R"({"command":"x","args":null})", "x", "null"},
      {R"({"command":"x","args":)" + deepest_args + "}", "x", deepest_args},
      {R"({"command":"store_set","args":{"key":"k","value":)" + nested_array_text(kMaxJsonDepth - 1) + "}}",
       std::nullopt, "malformed command message: JSON nested deeper than 128 levels"},
      {R"({"command":"store_set","args":{"key":"k","value":)" + nested_array_text(30'000) + "}}", std::nullopt,
       "malformed command message: JSON nested deeper than 128 levels"},
      {R"({"args":{}})", std::nullopt, "malformed command message"},
      {R"({"command":7})", std::nullopt, "malformed command message"},
      {R"(["store_get"])", std::nullopt, "malformed command message"},
      {"", std::nullopt, "malformed command message"},
      {R"({"command":"x"} trailing)", std::nullopt, "malformed command message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto message = parse_script_message(c.text);
    ASSERT_EQ(message.ok(), c.command.has_value()) << (message ? "" : message.error().text);
    if (message) {
      EXPECT_EQ(message->command, *c.command);
      EXPECT_EQ(compact_json(message->args), c.args_or_error);
    } else {
      EXPECT_EQ(message.error().text, c.args_or_error);
    }
  }
}

}  // namespace
}  // namespace murla::platform
