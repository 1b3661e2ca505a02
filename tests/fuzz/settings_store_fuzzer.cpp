// A settings or collection value as a page sends it: the first byte picks
// the key, the rest is the JSON text. Through the generic store commands on a
// real store: protected keys are refused and keep their value, a refused
// write changes nothing, a collection reads back as the array written (or
// empty for a value that is not an array), a setting reads back as the value
// written, in canonical form. The
// raw text also goes through the reader of the stored usage totals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "commands/storage.h"
#include "fuzz/fuzz_store.h"
#include "fuzz/fuzz_support.h"
#include "storage/settings.h"

namespace {

namespace cmd = murla::commands::storage;

constexpr std::array<std::string_view, 11> kKeys{
    "history",    "promptPresets",   "appPromptRules",           "manualCorrections", "hotwords", "stats",
    "autoLaunch", "voiceTriggerKey", "voiceTriggerSetupVersion", "backendBaseUrl",    "fuzzKey",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view key = kKeys[data[0] % kKeys.size()];
  const std::string_view text = murla::fuzzing::as_text(data + 1, size - 1);
  (void)murla::storage::parse_stats(text);
  const auto value = murla::parse_json(text);
  if (!value) return 0;

  auto& store = murla::fuzzing::fuzz_store();
  const std::string before = murla::canonical_json(cmd::store_get(store, key)).value();
  const auto written = cmd::store_set(store, key, *value);
  const std::string after = murla::canonical_json(cmd::store_get(store, key)).value();

  if (murla::storage::is_protected_key(key)) {
    FUZZ_CHECK(!written && written.error().text == cmd::kProtectedSettingError);
    FUZZ_CHECK(after == before);
    return 0;
  }
  // A refused write (two history elements with one id) changes nothing.
  if (!written) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  if (murla::storage::is_collection_key(key)) {
    FUZZ_CHECK(after == (value->is_array() ? murla::canonical_json(*value).value() : "[]"));
  } else {
    FUZZ_CHECK(after == murla::canonical_json(*value).value());
  }
  FUZZ_CHECK(cmd::store_delete(store, key).ok());
  return 0;
}
