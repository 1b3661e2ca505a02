/*
 * Checks how old log files are removed: how a stored JSON value becomes a number of days, which
 * entries sweep_logs deletes for a given retention and time, and how sweep_expired_logs combines
 * the two from the store and the data folder's "logs" folder. Files are aged by setting their
 * modification time, so nothing has to wait. sweep_logs is handed the current time, while
 * sweep_expired_logs takes none, so its files are dated relative to the real clock.
 */
#include "main/log_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "base/clock.h"
#include "storage/storage.h"
#include "support/temp_dir.h"
#include "support/unreadable_entry.h"

namespace murla::log_sweep {
namespace {

using murla::testing::TempDir;

constexpr std::int64_t kDay = 86'400;

// The time is set after the text is written, because writing would move it back to now. A failed
// ASSERT_EQ leaves only this helper, and the calling test goes on.
void touch(const std::filesystem::path& path, std::int64_t mtime_seconds) {
  std::ofstream(path) << "log line\n";
  const timeval times[2] = {{static_cast<time_t>(mtime_seconds), 0}, {static_cast<time_t>(mtime_seconds), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(LogSweepTest, RetentionComesFromIntegersOnly) {
  struct Case {
    const char* stored;
    std::int64_t days;
  };
  // Integers pass through unchanged, zero and negatives included. Anything else gives 30, and so
  // does 9223372036854775808, which is one more than a signed 64-bit integer can hold.
  const Case cases[] = {
      {"7", 7},    {"0", 0},     {"-5", -5},   {"\"7\"", 30},
      {"7.5", 30}, {"true", 30}, {"null", 30}, {"9223372036854775808", 30},
      {"[7]", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(retention_days(*parse_json(c.stored)), c.days);
  }
}

TEST(LogSweepTest, DeletesOldFilesButNeverTheActiveLogOrFolders) {
  TempDir dir;
  const std::int64_t now = now_seconds();
  const auto logs = dir / "logs";
  std::filesystem::create_directories(logs / "old-folder");
  // As old as murla.2.log, so only its name can save it.
  touch(logs / "murla.log", now - 100 * kDay);
  touch(logs / "murla.2.log", now - 100 * kDay);
  touch(logs / "notes.txt", now - 31 * kDay);
  touch(logs / "murla.1.log", now - 29 * kDay);
  touch(logs / "ancient.log", -5000);  // before 1970
  // Both the link and its target are younger than 30 days.
  std::filesystem::create_symlink(logs / "murla.1.log", logs / "link-to-recent");
  // Makes the folder old enough that its age alone would have it deleted.
  const timeval old[2] = {{static_cast<time_t>(now - 100 * kDay), 0}, {static_cast<time_t>(now - 100 * kDay), 0}};
  ASSERT_EQ(::utimes((logs / "old-folder").c_str(), old), 0);

  // The three are murla.2.log, notes.txt and ancient.log; the name of a file other than the active
  // log does not protect it.
  EXPECT_EQ(sweep_logs(logs, 30, now), 3u);
  EXPECT_TRUE(std::filesystem::exists(logs / "murla.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "murla.1.log"));
  EXPECT_TRUE(std::filesystem::exists(logs / "old-folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(logs / "link-to-recent"));
  EXPECT_FALSE(std::filesystem::exists(logs / "murla.2.log"));
  EXPECT_FALSE(std::filesystem::exists(logs / "notes.txt"));
  EXPECT_FALSE(std::filesystem::exists(logs / "ancient.log"));
}

TEST(LogSweepTest, AnEntryThatCannotBeReadIsPassedOver) {
  TempDir dir;
  const std::int64_t now = now_seconds();
  for (const char* name : {"murla.1.log", "murla.2.log", "murla.3.log"}) touch(dir / name, now - 100 * kDay);
  // The first entry listed is the one made unreadable, so two deletions show that the sweep went
  // on past the failure instead of stopping there.
  const std::string first = std::filesystem::directory_iterator(dir.path())->path().filename();
  murla::testing::UnreadableEntry unreadable(first);
  EXPECT_EQ(sweep_logs(dir.path(), 30, now), 2u);
  EXPECT_TRUE(unreadable.failed());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) EXPECT_EQ(entry.path().filename(), first);
}

TEST(LogSweepTest, RetentionBelowOneOrAMissingFolderSweepsNothing) {
  TempDir dir;
  const std::int64_t now = now_seconds();
  touch(dir / "murla.2.log", now - 400 * kDay);
  EXPECT_EQ(sweep_logs(dir.path(), 0, now), 0u);
  EXPECT_EQ(sweep_logs(dir.path(), -5, now), 0u);
  // This many days times 86,400 seconds does not fit in 64 bits; a wrapped cutoff could delete
  // recent files.
  EXPECT_EQ(sweep_logs(dir.path(), std::numeric_limits<std::int64_t>::max(), now), 0u);
  EXPECT_EQ(sweep_logs(dir / "missing", 30, now), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "murla.2.log"));
}

TEST(LogSweepTest, TheStoredSettingDecides) {
  struct Case {
    const char* stored;  // nullptr: not stored
    bool eight_day_old_file_deleted;
  };
  // The 8-day-old file goes only with a retention of 7. An absent or non-integer value means 30
  // days, which removes just the 31-day-old file, and 0 or -5 keeps both.
  const Case cases[] = {{nullptr, false}, {"7", true}, {"0", false}, {"-5", false}, {"\"7\"", false}, {"7.5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "absent");
    TempDir dir;
    auto store = storage::Storage::open(dir / "murla.db");
    ASSERT_TRUE(store);
    if (c.stored) {
      ASSERT_TRUE((*store)->set("logRetentionDays", *parse_json(c.stored)));
    }
    std::filesystem::create_directories(dir / "logs");
    touch(dir / "logs" / "murla.3.log", now_seconds() - 8 * kDay);
    touch(dir / "logs" / "murla.1.log", now_seconds() - 31 * kDay);
    sweep_expired_logs(**store, dir.path());
    EXPECT_EQ(!std::filesystem::exists(dir / "logs" / "murla.3.log"), c.eight_day_old_file_deleted);
    // The older file survives only for "0" and "-5". The null check comes first because a
    // std::string must not be built from a null pointer.
    EXPECT_EQ(std::filesystem::exists(dir / "logs" / "murla.1.log"),
              std::string(c.stored ? c.stored : "") == "0" || std::string(c.stored ? c.stored : "") == "-5");
  }
}

}  // namespace
}  // namespace murla::log_sweep
