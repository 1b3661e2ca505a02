#include "storage/json_columns.h"

#include <utility>

#include "base/json_reader.h"

namespace murla::storage {

std::int64_t integer_member(const Json& element, std::string_view name, std::int64_t fallback) {
  const Json* member = json_reader::member(element, name);
  if (member == nullptr) return fallback;
  return json_integer(*member).value_or(fallback);
}

double real_member(const Json& element, std::string_view name, double fallback) {
  const Json* member = json_reader::member(element, name);
  if (member == nullptr || !member->is_number()) return fallback;
  return member->get<double>();
}

std::int64_t flag_member(const Json& element, std::string_view name, std::int64_t fallback) {
  const Json* member = json_reader::member(element, name);
  if (member == nullptr || !member->is_boolean()) return fallback;
  return member->get<bool>() ? 1 : 0;
}

std::optional<std::string> text_member(const Json& element, std::string_view name) {
  return json_reader::text_member(element, name);
}

Result<std::string, StoreError> stored_json_text(const Json& value) {
  auto text = canonical_json(value);
  if (!text) return StoreError::too_deep();
  return std::move(text).value();
}

std::string element_id(const Json& element) { return text_member(element, "id").value_or("unknown"); }

}  // namespace murla::storage
