#include "base/json.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace murla {

std::string compact_json(const Json& value) {
  // Invalid UTF-8 in strings is replaced rather than thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_too_deep_text() { return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

bool json_nested_deeper_than(const Json& value, std::size_t limit) {
  // Containers still to look into, with their own nesting level.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    const auto [container, level] = pending.back();
    pending.pop_back();
    if (!container->is_structured()) continue;
    if (level > limit) return true;
    for (const Json& child : *container) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return false;
}

Json sorted_members(const Json& value) {
  Json out = value.is_structured() ? Json() : value;
  // Each step fills one container of the copy from its source; the children
  // that are containers get steps of their own. The copy's container is
  // complete before its children's steps run, so their addresses hold.
  std::vector<std::pair<const Json*, Json*>> steps;
  if (value.is_structured()) steps.emplace_back(&value, &out);
  while (!steps.empty()) {
    const auto [source, target] = steps.back();
    steps.pop_back();
    const auto take = [](const Json& child) { return child.is_structured() ? Json() : child; };
    if (source->is_object()) {
      std::vector<std::pair<const std::string*, const Json*>> members;
      members.reserve(source->size());
      for (auto it = source->begin(); it != source->end(); ++it) members.emplace_back(&it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      *target = Json::object();
      for (const auto& [name, member] : members) (*target)[*name] = take(*member);
      auto filled = target->begin();
      for (const auto& [name, member] : members) {
        if (member->is_structured()) steps.emplace_back(member, &filled.value());
        ++filled;
      }
    } else {
      *target = Json::array();
      for (const Json& element : *source) target->push_back(take(element));
      for (std::size_t i = 0; i < source->size(); ++i) {
        if ((*source)[i].is_structured()) steps.emplace_back(&(*source)[i], &(*target)[i]);
      }
    }
  }
  return out;
}

Result<std::string> canonical_json(const Json& value) {
  if (json_nested_deeper_than(value)) return make_error(json_too_deep_text());
  return compact_json(sorted_members(value));
}

Result<Json, JsonTextError> read_json_text(std::string_view text) {
  bool too_deep = false;
  // The parser reports the level of each value it meets; containers past the
  // limit are dropped as they start, so nothing deeper is ever built.
  const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json parsed = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (too_deep) return JsonTextError::TooDeep;
  if (parsed.is_discarded()) return JsonTextError::Malformed;
  return parsed;
}

std::optional<Json> parse_json(std::string_view text) {
  auto parsed = read_json_text(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<std::int64_t> json_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + compact_json(value) + "`";
    case Json::value_t::number_float: return "floating point `" + compact_json(value) + "`";
    case Json::value_t::string: return "string " + compact_json(value);
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "nothing";
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace murla
