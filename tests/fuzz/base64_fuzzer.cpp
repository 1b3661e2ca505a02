// The strict base64 reader: text that decodes must be the one encoding of its
// bytes (strict means there is no second spelling), and any bytes survive an
// encode and decode unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/base64.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = murla::fuzzing::as_text(data, size);
  if (const auto decoded = murla::decode_base64_strict(text)) {
    FUZZ_CHECK(murla::encode_base64(*decoded) == text);
  }

  const std::span<const std::uint8_t> bytes(data, size);
  const auto encoded = murla::encode_base64(bytes);
  FUZZ_CHECK(encoded.size() % 4 == 0);
  const auto back = murla::decode_base64_strict(encoded);
  FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  return 0;
}
