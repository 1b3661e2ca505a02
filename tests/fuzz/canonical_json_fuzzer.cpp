// JSON text as a page sends it, through the parser and the canonical form the
// store writes. The canonical text reads back as JSON, is its own canonical
// form, and agrees with the sorted copy of the value.

#include <cstddef>
#include <cstdint>

#include "base/json.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = murla::parse_json(murla::fuzzing::as_text(data, size));
  if (!value) return 0;

  // The parser builds nothing deeper than the canonical form accepts.
  const auto canonical_text = murla::canonical_json(*value);
  FUZZ_CHECK(static_cast<bool>(canonical_text));
  const std::string& canonical = canonical_text.value();
  const auto reread = murla::parse_json(canonical);
  FUZZ_CHECK(reread.has_value());
  const auto again = murla::canonical_json(*reread);
  FUZZ_CHECK(again && again.value() == canonical);
  FUZZ_CHECK(murla::compact_json(murla::sorted_members(*value)) == canonical);

  // The compact text keeps member order and reads back as the same text.
  const std::string compact = murla::compact_json(*value);
  const auto compact_reread = murla::parse_json(compact);
  FUZZ_CHECK(compact_reread && murla::compact_json(*compact_reread) == compact);

  FUZZ_CHECK(!murla::describe_json_value(*value).empty());
  if (murla::json_integer(*value)) FUZZ_CHECK(value->is_number_integer());
  return 0;
}
