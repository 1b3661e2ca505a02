// A store that cannot be opened at start-up: which of its errors say that
// the file is damaged, setting a damaged store aside, and what the user is
// asked and told. Real SQLite files in a temporary data folder.

#include "main/store_failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/json.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace murla::store_failure {
namespace {

using murla::testing::TempDir;
namespace stdfs = std::filesystem;

// Passed to set_aside and tell_user in place of the real clock, so the name of the folder they
// make is known beforehand.
const auto kNow = std::chrono::system_clock::from_time_t(1'767'225'600);  // 2026-01-01 00:00:00 UTC
// The stamp is kNow in UTC, so the expected name is the same whatever time zone the tests run in.
constexpr const char* kAsideName = "murla.db.damaged-20260101-000000";

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// non-empty text also proves that the file exists.
std::string contents(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement, so
// the bytes are out before the next line runs.
void write(const stdfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class StoreFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(data_);
    auto store = storage::Storage::open(db_);
    ASSERT_TRUE(store) << store.error().text();
    // The marker that tells this store from a new one: after the store is set aside, the key must
    // read as missing.
    ASSERT_TRUE((*store)->set("theme", Json("dark")));
  }

  // The error a start meets on the store as it is now.
  storage::StoreError open_error() {
    auto store = storage::Storage::open(db_);
    // EXPECT and not ASSERT, because ASSERT cannot leave a function that returns a value. If the
    // store does open, the caller goes on with a default error.
    EXPECT_FALSE(store) << "the store opened";
    return store ? storage::StoreError() : store.error();
  }

  // Records every dialog and answers them in turn.
  Ask answering(std::vector<std::string> answers) {
    // The callback holds `this` and must not outlive the fixture. It uses up its own copy of the
    // answers; once they run out it returns no value, which stands for a dismissed dialog.
    return [this, answers = std::move(answers)](const platform::MessageDialogRequest& request) mutable {
      asked_.push_back(request);
      if (answers.empty()) return std::optional<std::string>();
      auto answer = answers.front();
      answers.erase(answers.begin());
      return std::optional<std::string>(answer);
    };
  }

  TempDir home_;
  // Initialised from home_, as db_ is from data_, so the order of these members matters.
  stdfs::path data_ = home_.path() / "data";
  stdfs::path db_ = data_ / "murla.db";
  std::vector<platform::MessageDialogRequest> asked_;
};

TEST_F(StoreFailureTest, OnlyAFileSQLiteFindsDamagedCountsAsDamage) {
  const std::string whole = contents(db_);
  // Ensures that half the file is still more than 4096 bytes: the truncated case then keeps the
  // complete SQLite header and only lacks later content.
  ASSERT_GT(whole.size(), 8192u);
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool damaged;
  };
  // The 40 bytes of the third case end inside SQLite's 100-byte header. The link points to a
  // complete copy of the store, so its refusal comes from the link and not from the content.
  const Case cases[] = {
      {"overwritten", [&] { write(db_, std::string(whole.size(), 'Z')); }, true},
      {"truncated", [&] { write(db_, whole.substr(0, whole.size() / 2)); }, true},
      {"cut inside its header", [&] { write(db_, whole.substr(0, 40)); }, true},
      {"a link in its place",
       [&] {
         write(data_ / "elsewhere.db", whole);
         ASSERT_EQ(::symlink("elsewhere.db", db_.c_str()), 0);
       },
       false},
      {"a folder in its place", [&] { stdfs::create_directory(db_); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case would meet what the one before left: a write would go through the link,
    // for example. Removing a link leaves its target alone.
    stdfs::remove_all(db_);
    c.damage();
    const auto error = open_error();
    EXPECT_EQ(storage::is_damaged_database(error), c.damaged) << error.text();
  }
}

TEST_F(StoreFailureTest, SettingAsideMovesTheStoreAndItsMeetingAudioWhole) {
  write(db_, std::string(12288, 'Z'));
  write(data_ / "murla.db-wal", "log");
  stdfs::create_directories(data_ / "meetings" / "audio");
  write(data_ / "meetings" / "audio" / "m1-0.wav", "RIFF");
  stdfs::create_directories(data_ / "logs");
  write(data_ / "logs" / "murla.log", "line\n");

  auto aside = set_aside(data_, kNow);
  ASSERT_TRUE(aside) << aside.error().text;
  EXPECT_EQ(*aside, data_ / kAsideName);
  EXPECT_EQ(contents(*aside / "murla.db"), std::string(12288, 'Z'));
  EXPECT_EQ(contents(*aside / "murla.db-wal"), "log");
  EXPECT_EQ(contents(*aside / "meetings" / "audio" / "m1-0.wav"), "RIFF");
  struct stat info {};
  ASSERT_EQ(::stat(aside->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // This test never writes murla.db-shm, so the move must also cope with a store file that is
  // absent.
  for (const char* gone : {"murla.db", "murla.db-wal", "murla.db-shm", "meetings"}) {
    EXPECT_FALSE(stdfs::exists(data_ / gone)) << gone;
  }
  // What does not belong to the store stays.
  EXPECT_EQ(contents(data_ / "logs" / "murla.log"), "line\n");

  // The next start makes a fresh store; a second damage in the same second
  // gets a folder of its own.
  auto fresh = storage::Storage::open(db_);
  ASSERT_TRUE(fresh) << fresh.error().text();
  EXPECT_EQ((*fresh)->get("theme", Json(nullptr)), Json(nullptr));
  // Closes the fresh store before its file is overwritten under it.
  fresh.value().reset();
  // Another letter and another length, so the two folders cannot be mistaken for each other.
  write(db_, std::string(4096, 'Y'));
  auto again = set_aside(data_, kNow);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, data_ / (std::string(kAsideName) + "-2"));
  EXPECT_EQ(contents(*again / "murla.db"), std::string(4096, 'Y'));
}

TEST_F(StoreFailureTest, TheUserIsToldTheFileAndChoosesWhetherItIsSetAside) {
  const std::string file = db_.string();
  struct Case {
    const char* what;
    bool damaged;
    std::vector<std::string> answers;
    std::vector<std::vector<std::string>> buttons;  // of each dialog: cancel, yes
    bool moved;
  };
  // Only the first case expects a second dialog, a notice with neither a cancel nor a yes label.
  // The last one answers with a button that was not offered, and the store must still stay where
  // it is.
  const Case cases[] = {
      {"damaged, set aside", true, {kSetAside, "确定"}, {{kQuit, kSetAside}, {}}, true},
      {"damaged, quit", true, {kQuit}, {{kQuit, kSetAside}}, false},
      {"damaged, dismissed", true, {}, {{kQuit, kSetAside}}, false},
      {"not damaged", false, {kSetAside}, {{kQuit}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also removes the folder an earlier case set aside; otherwise the check for kAsideName would
    // find the old one.
    stdfs::remove_all(data_);
    stdfs::create_directories(data_);
    if (c.damaged) {
      write(db_, std::string(8192, 'Z'));
    } else {
      stdfs::create_directory(db_);
    }
    asked_.clear();
    const auto error = open_error();
    tell_user(data_, error, answering(c.answers), kNow);

    // ASSERT, because the lines below index both lists by the same count and read asked_[0].
    ASSERT_EQ(asked_.size(), c.buttons.size());
    for (std::size_t i = 0; i < asked_.size(); ++i) {
      std::vector<std::string> buttons;
      // A label that is not set is skipped, so a dialog with neither gives an empty list.
      for (const auto& label : {asked_[i].cancel_label, asked_[i].yes_label}) {
        if (label) buttons.push_back(*label);
      }
      EXPECT_EQ(buttons, c.buttons[i]) << i;
      EXPECT_EQ(asked_[i].title, kTitle);
    }
    // The first dialog names the file and the error.
    EXPECT_NE(asked_[0].message.find(file), std::string::npos) << asked_[0].message;
    EXPECT_NE(asked_[0].message.find(error.text()), std::string::npos) << asked_[0].message;
    EXPECT_EQ(stdfs::exists(data_ / kAsideName), c.moved);
    EXPECT_EQ(stdfs::exists(db_), !c.moved);
    // After the move the user is told where the file went.
    if (c.moved) {
      EXPECT_NE(asked_[1].message.find((data_ / kAsideName).string()), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace murla::store_failure
