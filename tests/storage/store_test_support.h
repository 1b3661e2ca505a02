#pragma once
// Helpers for the store's tests: a second, independent SQLite connection to
// look at (or tamper with) a database file, and file-mode reads.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "storage/storage.h"
#include "support/temp_dir.h"

namespace murla::testing {

// A plain connection straight through the C interface, so what the tests see
// does not depend on the store's own wrappers.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errstr(rc);
    sqlite3_busy_timeout(db_.get(), 1000);
  }

  sqlite3* get() const { return db_.get(); }

  // Runs statements; a failure fails the test.
  void exec(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << "SQL failed: " << sql << "\n" << (message ? message : "");
    }
    sqlite3_free(message);
  }

  // Every row as its columns joined by '|'; NULL reads "NULL".
  std::vector<std::string> rows(std::string_view sql) {
    std::vector<std::string> out;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        db_.get(), std::string(sql).c_str(),
        [](void* target, int count, char** values, char**) {
          std::string row;
          for (int i = 0; i < count; ++i) {
            if (i > 0) row += '|';
            row += values[i] ? values[i] : "NULL";
          }
          static_cast<std::vector<std::string>*>(target)->push_back(std::move(row));
          return 0;
        },
        &out, &message);
    if (rc != SQLITE_OK) ADD_FAILURE() << "query failed: " << sql << "\n" << (message ? message : "");
    sqlite3_free(message);
    return out;
  }

  // The first row, or "<no row>".
  std::string one(std::string_view sql) {
    auto all = rows(sql);
    return all.empty() ? std::string("<no row>") : all.front();
  }

  bool has_object(std::string_view name) {
    return one("SELECT count(*) FROM sqlite_master WHERE name = " + quote(name)) == "1";
  }

  std::vector<std::string> columns(std::string_view table) {
    return rows("SELECT name FROM pragma_table_info(" + quote(table) + ") ORDER BY cid");
  }

  // An SQL string literal.
  static std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// Permission bits of the entry itself (links are not followed); -1 when missing.
inline int mode_of(const std::filesystem::path& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return -1;
  return static_cast<int>(entry.st_mode & 07777);
}

inline std::filesystem::path sibling(const std::filesystem::path& file, std::string_view suffix) {
  return std::filesystem::path(file.string() + std::string(suffix));
}

// Sets the process's umask for one test and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Opens the store or fails the test with the store's error text.
inline std::unique_ptr<storage::Storage> open_or_fail(const std::filesystem::path& db_path) {
  auto opened = storage::Storage::open(db_path);
  if (!opened) {
    ADD_FAILURE() << "open failed: " << opened.error().text();
    return nullptr;
  }
  return std::move(opened).value();
}

// A fresh store on a real file in a private folder, with a second
// connection to the same file on demand.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_or_fail(db_path_);
    ASSERT_TRUE(store_);
  }

  RawDb& raw() {
    if (!raw_) raw_.emplace(db_path_);
    return *raw_;
  }

  TempDir tmp_;
  std::filesystem::path db_path_ = tmp_ / "data" / "murla.db";
  std::unique_ptr<storage::Storage> store_;
  std::optional<RawDb> raw_;
};

}  // namespace murla::testing
