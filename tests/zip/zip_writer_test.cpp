// The zip writer's time fields; the archives themselves are read back by the
// tests of the exports and the diagnostics package.

#include "zip/zip_writer.h"

#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>

namespace murla::zip {
namespace {

TEST(ZipTimeTest, MomentsAreWrittenInUtcWithTwoSecondSteps) {
  struct Case {
    std::time_t moment;
    std::uint32_t fields;
  };
  const auto fields = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return static_cast<std::uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                                      (minute << 5) | (second / 2));
  };
  const Case cases[] = {
      {1709214359, fields(2024, 2, 29, 13, 45, 58)},  // 13:45:59 UTC
      {315532800, fields(1980, 1, 1, 0, 0, 0)},
      {0, fields(1980, 1, 1, 0, 0, 0)},  // before 1980
      {-1, fields(1980, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    EXPECT_EQ(dos_date_time_utc(c.moment), c.fields);
  }
}

}  // namespace
}  // namespace murla::zip
