#pragma once
// One store per fuzz process, in a temporary folder that goes away with the
// process, opened on the first input. Each input leaves the store as it found
// it, so what one input does cannot hide what the next one finds.

#include <cstdlib>
#include <memory>

#include "base/logging.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace murla::fuzzing {

inline storage::Storage& fuzz_store() {
  static const testing::TempDir folder;
  static const std::unique_ptr<storage::Storage> store = [] {
    log::init("error", false);
    auto opened = storage::Storage::open(folder / "murla.db");
    if (!opened) std::abort();
    return std::move(*opened);
  }();
  return *store;
}

}  // namespace murla::fuzzing
