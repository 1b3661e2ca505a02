/*
 * Checks which records a filter lets through and how a written record looks. The fixture's sink
 * collects finished lines in memory. Sink and filter outlive a single test, so the fixture resets
 * both after each one.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace murla::log {
namespace {

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    // The sink captures this fixture, so it must be gone before the fixture is destroyed.
    set_sink_for_tests(nullptr);
    init("info", false);
  }
  std::vector<std::string> lines;
};

TEST_F(LoggingTest, FilterDirectivesPickTheLongestMatchingTarget) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  // A target also covers its children, but only at a "::" boundary: murla::storagex falls back to
  // warn. A longer target can lower the level as well as raise it, and a target without a level
  // admits even Trace.
  const Case cases[] = {
      {"info", Level::Info, "murla", true},
      {"info", Level::Debug, "murla", false},
      {"", Level::Info, "murla", true},  // an empty filter means the default
      {"warn", Level::Info, "murla::storage", false},
      {"warn,murla::storage=debug", Level::Debug, "murla::storage", true},
      {"warn,murla::storage=debug", Level::Debug, "murla::storage::meeting", true},
      {"warn,murla::storage=debug", Level::Debug, "murla::storagex", false},
      {"warn,murla::storage=debug", Level::Info, "murla", false},
      {"murla=off", Level::Error, "murla::single_instance", false},
      {"debug,murla::single_instance=error", Level::Warn, "murla::single_instance", false},
      {"murla::platform", Level::Trace, "murla::platform", true},
      {"INFO", Level::Info, "murla", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
    init(c.filter, false);
    EXPECT_EQ(enabled(c.level, c.target), c.enabled);
  }
}

TEST_F(LoggingTest, RecordsCarryUtcTimeLevelTargetAndIndentedContinuations) {
  init("info", false);
  info("murla::single_instance", "first\nsecond {}", 2);
  debug("murla", "not written");
  ASSERT_EQ(lines.size(), 1u);
  // The whole line must match, so the record reaches the sink without a trailing newline.
  const std::regex header(
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z INFO  murla::single_instance\] first\n    second 2)");
  EXPECT_TRUE(std::regex_match(lines[0], header)) << lines[0];
}

}  // namespace
}  // namespace murla::log
