#include "context/app_context.h"

#include <fmt/format.h>

#include <array>
#include <set>
#include <vector>

#include "base/json_reader.h"
#include "base/text.h"

namespace murla::context {
namespace {

constexpr std::array<std::string_view, 13> kKeys = {
    "reason",          "timestamp",   "applicationId",      "processId", "applicationName",
    "applicationPath", "windowTitle", "focusedElementRole", "hasCaret",  "isKeyboardFocusable",
    "isEnabled",       "isReadOnly",  "windowId",
};
// An object, or an array of the values in key order; an array of twelve is a
// context captured before the window was kept, whose window is unknown.
constexpr json_reader::RecordForm kForm{.name = "AppContext",
                                        .fields = kKeys,
                                        .by_position = true,
                                        .fewest_values = 12,
                                        .shape = json_reader::ShapeText::ObjectOrArray,
                                        .field_suffix = true};

// Refuses an object that names one key twice, at any depth: the parsed value
// keeps only one of them, so this is checked on the text.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) {
      duplicate = name;
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

Json to_json(const AppContext& c) {
  Json out = Json::object();
  out["reason"] = c.reason;
  out["timestamp"] = c.timestamp;
  out["applicationId"] = c.application_id;
  out["processId"] = c.process_id;
  out["applicationName"] = c.application_name;
  out["applicationPath"] = c.application_path;
  out["windowTitle"] = c.window_title;
  out["focusedElementRole"] = c.focused_element_role;
  out["hasCaret"] = c.has_caret;
  out["isKeyboardFocusable"] = c.is_keyboard_focusable;
  out["isEnabled"] = c.is_enabled;
  out["isReadOnly"] = c.is_read_only ? Json(*c.is_read_only) : Json(nullptr);
  out["windowId"] = c.window_id;
  return out;
}

Result<AppContext> read_app_context(const Json& value) {
  json_reader::RecordReader r(value, kForm);
  AppContext c;
  c.reason = r.text("reason");
  c.timestamp = r.i64("timestamp");
  c.application_id = r.text("applicationId");
  c.process_id = r.u32("processId");
  c.application_name = r.text("applicationName");
  c.application_path = r.text("applicationPath");
  c.window_title = r.text("windowTitle");
  c.focused_element_role = r.text("focusedElementRole");
  c.has_caret = r.boolean("hasCaret");
  c.is_keyboard_focusable = r.boolean("isKeyboardFocusable");
  c.is_enabled = r.boolean("isEnabled");
  c.is_read_only = r.optional_boolean("isReadOnly");
  // Absent (or null) when the context was captured without its window: 0.
  c.window_id = r.optional_u32("windowId").value_or(0);
  return r.finish(std::move(c));
}

Result<AppContext> read_app_context_text(std::string_view text) {
  DuplicateKeyCheck check;
  const bool whole = Json::sax_parse(text.begin(), text.end(), &check, nlohmann::detail::input_format_t::json,
                                     /*strict=*/true);
  if (check.duplicate) return make_error(fmt::format("duplicate field `{}`", *check.duplicate));
  if (!whole) return make_error("the context is not one complete JSON value");
  const auto parsed = parse_json(text);
  if (!parsed) return make_error("the context is not one complete JSON value");
  return read_app_context(*parsed);
}

bool is_external(const AppContext& c) {
  return c.process_id != 0 && !trim_ascii(c.application_id).empty() && c.application_id != kOwnApplicationId;
}

std::optional<AppContext> sanitize_external_context(AppContext context) {
  if (!is_external(context)) return std::nullopt;
  context.application_path.clear();
  context.window_title.clear();
  return context;
}

}  // namespace murla::context
