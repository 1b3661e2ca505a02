#include "context/app_context.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>
#include <vector>

namespace murla::context {
namespace {

constexpr std::array<std::string_view, 13> kKeys = {
    "reason",          "timestamp",   "applicationId",      "processId", "applicationName",
    "applicationPath", "windowTitle", "focusedElementRole", "hasCaret",  "isKeyboardFocusable",
    "isEnabled",       "isReadOnly",  "windowId",
};
constexpr std::size_t kReadOnlyIndex = 11;
constexpr std::size_t kWindowIdIndex = 12;
// A context of the twelve keys before the window was kept: its window is
// unknown.
constexpr std::size_t kRequiredKeyCount = 12;

Error field_error(std::string_view key, const std::string& reason) {
  return make_error(fmt::format("{} at field `{}`", reason, key));
}

Error invalid_type(std::string_view key, const Json& value, std::string_view expected) {
  return field_error(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

Error invalid_value(std::string_view key, const Json& value, std::string_view expected) {
  return field_error(key, fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected));
}

// Reads the fields one by one, in key order, from either form.
class Fields {
 public:
  explicit Fields(const Json& value) : value_(value) {}

  const Json* at(std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    const auto it = value_.find(kKeys[index]);
    return it == value_.end() ? nullptr : &*it;
  }

 private:
  const Json& value_;
};

Status read_text(const Fields& fields, std::size_t index, std::string& out) {
  const Json* value = fields.at(index);
  if (value == nullptr) return make_error(fmt::format("missing field `{}`", kKeys[index]));
  if (!value->is_string()) return invalid_type(kKeys[index], *value, "a string");
  out = value->get<std::string>();
  return {};
}

Status read_flag(const Fields& fields, std::size_t index, bool& out) {
  const Json* value = fields.at(index);
  if (value == nullptr) return make_error(fmt::format("missing field `{}`", kKeys[index]));
  if (!value->is_boolean()) return invalid_type(kKeys[index], *value, "a boolean");
  out = value->get<bool>();
  return {};
}

Status read_timestamp(const Fields& fields, std::size_t index, std::int64_t& out) {
  const Json* value = fields.at(index);
  if (value == nullptr) return make_error(fmt::format("missing field `{}`", kKeys[index]));
  if (!value->is_number_integer()) return invalid_type(kKeys[index], *value, "i64");
  const auto integer = json_integer(*value);
  if (!integer) return invalid_value(kKeys[index], *value, "i64");
  out = *integer;
  return {};
}

Status read_u32(const Json& value, std::size_t index, std::uint32_t& out) {
  if (!value.is_number_integer()) return invalid_type(kKeys[index], value, "u32");
  const bool in_range =
      value.is_number_unsigned()
          ? value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
          : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
  if (!in_range) return invalid_value(kKeys[index], value, "u32");
  out = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  return {};
}

Status read_process_id(const Fields& fields, std::size_t index, std::uint32_t& out) {
  const Json* value = fields.at(index);
  if (value == nullptr) return make_error(fmt::format("missing field `{}`", kKeys[index]));
  return read_u32(*value, index, out);
}

// Absent (or null) when the context was captured without its window: 0.
Status read_window_id(const Fields& fields, std::size_t index, std::uint32_t& out) {
  const Json* value = fields.at(index);
  if (value == nullptr || value->is_null()) {
    out = 0;
    return {};
  }
  return read_u32(*value, index, out);
}

Status read_optional_flag(const Fields& fields, std::size_t index, std::optional<bool>& out) {
  const Json* value = fields.at(index);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return {};
  }
  if (!value->is_boolean()) return invalid_type(kKeys[index], *value, "a boolean or null");
  out = value->get<bool>();
  return {};
}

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

std::string_view trim_view(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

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
  if (value.is_array()) {
    if (value.size() != kRequiredKeyCount && value.size() != kKeys.size()) {
      return make_error(fmt::format("invalid length {}, expected an array of {} or {} fields (AppContext)",
                                    value.size(), kRequiredKeyCount, kKeys.size()));
    }
  } else if (!value.is_object()) {
    return make_error(
        fmt::format("invalid type: {}, expected an object or an array (AppContext)", describe_json_value(value)));
  }
  const Fields fields(value);
  AppContext c;
  Status status;
  if (!(status = read_text(fields, 0, c.reason))) return status.take_error();
  if (!(status = read_timestamp(fields, 1, c.timestamp))) return status.take_error();
  if (!(status = read_text(fields, 2, c.application_id))) return status.take_error();
  if (!(status = read_process_id(fields, 3, c.process_id))) return status.take_error();
  if (!(status = read_text(fields, 4, c.application_name))) return status.take_error();
  if (!(status = read_text(fields, 5, c.application_path))) return status.take_error();
  if (!(status = read_text(fields, 6, c.window_title))) return status.take_error();
  if (!(status = read_text(fields, 7, c.focused_element_role))) return status.take_error();
  if (!(status = read_flag(fields, 8, c.has_caret))) return status.take_error();
  if (!(status = read_flag(fields, 9, c.is_keyboard_focusable))) return status.take_error();
  if (!(status = read_flag(fields, 10, c.is_enabled))) return status.take_error();
  if (!(status = read_optional_flag(fields, kReadOnlyIndex, c.is_read_only))) return status.take_error();
  if (!(status = read_window_id(fields, kWindowIdIndex, c.window_id))) return status.take_error();
  return c;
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
  return c.process_id != 0 && !trim_view(c.application_id).empty() && c.application_id != kOwnApplicationId;
}

std::optional<AppContext> sanitize_external_context(AppContext context) {
  if (!is_external(context)) return std::nullopt;
  context.application_path.clear();
  context.window_title.clear();
  return context;
}

}  // namespace murla::context
