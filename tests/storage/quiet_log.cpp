// Keeps the store's info lines (one per migrated open) out of the test output;
// warnings and errors still show.

#include <gtest/gtest.h>

#include "base/logging.h"

namespace {

class QuietLog : public ::testing::Environment {
 public:
  void SetUp() override { murla::log::init("warn", false); }
};

[[maybe_unused]] ::testing::Environment* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLog);

}  // namespace
