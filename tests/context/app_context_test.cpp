// The application context's JSON form and its strict reader.

#include "context/app_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace murla::context {
namespace {

constexpr std::string_view kEditor =
    R"({"reason":"observer","timestamp":1767225600000,"applicationId":"org.gnome.TextEditor","processId":4242,)"
    R"("applicationName":"Text Editor","applicationPath":"/usr/bin/gnome-text-editor","windowTitle":"Text Editor",)"
    R"("focusedElementRole":"AXTextArea","hasCaret":true,"isKeyboardFocusable":true,"isEnabled":true,)"
    R"("isReadOnly":false,"windowId":31457287})";

AppContext editor() {
  AppContext c;
  c.reason = "observer";
  c.timestamp = 1767225600000;
  c.application_id = "org.gnome.TextEditor";
  c.process_id = 4242;
  c.application_name = "Text Editor";
  c.application_path = "/usr/bin/gnome-text-editor";
  c.window_title = "Text Editor";
  c.focused_element_role = "AXTextArea";
  c.has_caret = true;
  c.is_keyboard_focusable = true;
  c.is_read_only = false;
  c.window_id = 31457287;
  return c;
}

// The editor's JSON with one key's value replaced (or the key removed when
// `value` is empty).
std::string with(std::string_view key, std::string_view value) {
  Json object = Json::parse(kEditor);
  if (value.empty()) {
    object.erase(std::string(key));
  } else {
    object[std::string(key)] = Json::parse(value);
  }
  return compact_json(object);
}

TEST(AppContextTest, WritesTheKeysInOrderAndReadsThemBack) {
  EXPECT_EQ(compact_json(to_json(editor())), kEditor);
  auto read = read_app_context_text(kEditor);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read.value(), editor());

  AppContext unknown;
  unknown.reason = "query";
  EXPECT_EQ(to_json(unknown)["isReadOnly"], Json(nullptr));
  EXPECT_EQ(to_json(unknown)["focusedElementRole"], "unknown");
  EXPECT_EQ(to_json(unknown)["isEnabled"], true);
}

TEST(AppContextTest, ReadsTheArrayFormAndIgnoresUnknownKeys) {
  const Json object = Json::parse(kEditor);
  Json array = Json::array();
  for (const auto& [key, value] : object.items()) array.push_back(value);
  auto from_array = read_app_context(array);
  ASSERT_TRUE(from_array) << from_array.error().text;
  EXPECT_EQ(from_array.value(), editor());

  auto extra = read_app_context_text(with("windowTitleBar", "17"));
  ASSERT_TRUE(extra) << extra.error().text;
  EXPECT_EQ(extra.value(), editor());
}

// A target captured before the window was kept (twelve keys) reads with its
// window unknown, so insertion falls back to the application.
TEST(AppContextTest, AContextWithoutItsWindowReadsWithWindowZero) {
  AppContext expected = editor();
  expected.window_id = 0;
  for (std::string_view value : {"", "null"}) {
    auto read = read_app_context_text(with("windowId", value));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read.value(), expected);
  }
  const Json twelve = Json::parse(with("windowId", ""));
  Json array = Json::array();
  for (const auto& [key, value] : twelve.items()) array.push_back(value);
  ASSERT_EQ(array.size(), 12u);
  auto from_array = read_app_context(array);
  ASSERT_TRUE(from_array) << from_array.error().text;
  EXPECT_EQ(from_array.value(), expected);
}

TEST(AppContextTest, ReadOnlyMayBeAbsentOrNull) {
  for (std::string_view value : {"", "null"}) {
    auto read = read_app_context_text(with("isReadOnly", value));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->is_read_only, std::nullopt);
  }
}

TEST(AppContextTest, RefusesWhatIsNotExactlyAContext) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {with("processId", ""), "missing field `processId`"},
      {with("reason", ""), "missing field `reason`"},
      {with("isEnabled", ""), "missing field `isEnabled`"},
      {with("processId", "-1"), "invalid value: integer `-1`, expected u32 at field `processId`"},
      {with("processId", "4294967296"), "invalid value: integer `4294967296`, expected u32 at field `processId`"},
      {with("processId", "42.0"), "invalid type: floating point `42.0`, expected u32 at field `processId`"},
      {with("processId", R"("42")"), "invalid type: string \"42\", expected u32 at field `processId`"},
      {with("timestamp", "1.5"), "invalid type: floating point `1.5`, expected i64 at field `timestamp`"},
      {with("timestamp", "9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at field `timestamp`"},
      {with("hasCaret", R"("true")"), "invalid type: string \"true\", expected a boolean at field `hasCaret`"},
      {with("isReadOnly", "0"), "invalid type: integer `0`, expected a boolean or null at field `isReadOnly`"},
      {with("applicationId", "null"), "invalid type: null, expected a string at field `applicationId`"},
      {R"({"reason":"query","reason":"probe"})", "duplicate field `reason`"},
      {std::string(kEditor).insert(1, R"("processId":1,)"), "duplicate field `processId`"},
      {with("windowId", "-3"), "invalid value: integer `-3`, expected u32 at field `windowId`"},
      {with("windowId", R"("0x1e00007")"), "invalid type: string \"0x1e00007\", expected u32 at field `windowId`"},
      {"[1,2,3]", "invalid length 3, expected an array of 12 or 13 fields (AppContext)"},
      {"[]", "invalid length 0, expected an array of 12 or 13 fields (AppContext)"},
      {"null", "invalid type: null, expected an object or an array (AppContext)"},
      {"{}", "missing field `reason`"},
      {with("isEnabled", "null"), "invalid type: null, expected a boolean at field `isEnabled`"},
      {with("timestamp", "null"), "invalid type: null, expected i64 at field `timestamp`"},
      {with("windowId", "true"), "invalid type: boolean `true`, expected u32 at field `windowId`"},
      // The fields are read in their order: the first that fails is named.
      {R"({"reason":1,"timestamp":"x"})", "invalid type: integer `1`, expected a string at field `reason`"},
      {R"("observer")", "invalid type: string \"observer\", expected an object or an array (AppContext)"},
      {"{", "the context is not one complete JSON value"},
  };
  for (const Case& c : cases) {
    auto read = read_app_context_text(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text, c.error) << c.text;
  }
}

// The array form names a refused value by the key of its position; twelve
// values leave the window out.
TEST(AppContextTest, RefusalsInTheArrayFormNameTheKeyOfThePosition) {
  const Json object = Json::parse(kEditor);
  Json thirteen = Json::array();
  for (const auto& [key, value] : object.items()) thirteen.push_back(value);
  Json twelve = thirteen;
  twelve.erase(twelve.size() - 1);
  struct Case {
    Json array;
    std::size_t index;
    Json value;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {thirteen, 12, true, "invalid type: boolean `true`, expected u32 at field `windowId`"},
      {thirteen, 3, "x", "invalid type: string \"x\", expected u32 at field `processId`"},
      {thirteen, 8, nullptr, "invalid type: null, expected a boolean at field `hasCaret`"},
      {twelve, 11, "no", "invalid type: string \"no\", expected a boolean or null at field `isReadOnly`"},
      {twelve, 11, nullptr, ""},
      {thirteen, 12, nullptr, ""},
  };
  for (const Case& c : cases) {
    Json array = c.array;
    array[c.index] = c.value;
    SCOPED_TRACE(array.dump());
    auto read = read_app_context(array);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(read->window_id, 0u);
      EXPECT_EQ(read->is_read_only, c.index == 11 ? std::nullopt : std::optional<bool>(false));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text, c.error);
    }
  }
}

TEST(AppContextTest, ExternalMeansAnotherApplicationWithProcessAndId) {
  struct Case {
    std::uint32_t pid;
    std::string id;
    bool external;
  };
  const Case cases[] = {
      {4242, "org.gnome.TextEditor", true},
      {0, "org.gnome.TextEditor", false},
      {4242, "", false},
      {4242, " \t", false},
      {4242, "com.murla.desktop", false},
      // Only the exact own id is Murla: an id that differs by a blank is not.
      {4242, "com.murla.desktop ", true},
  };
  for (const Case& c : cases) {
    AppContext context = editor();
    context.process_id = c.pid;
    context.application_id = c.id;
    EXPECT_EQ(is_external(context), c.external) << c.pid << " '" << c.id << "'";
    const auto sanitized = sanitize_external_context(context);
    ASSERT_EQ(sanitized.has_value(), c.external);
    if (sanitized) {
      EXPECT_EQ(sanitized->application_path, "");
      EXPECT_EQ(sanitized->window_title, "");
      EXPECT_EQ(sanitized->application_name, "Text Editor");
    }
  }
}

}  // namespace
}  // namespace murla::context
