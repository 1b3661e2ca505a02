// Cost of opening the store against the least SQLite does for the same file,
// measured in the same run. Each measurement opens, configures, reads and
// closes, and the close is timed in both: the baseline opens the file with the
// store's flags, sets the store's pragmas, runs one query that reads a page
// and closes it.
//
// Floors (what the ratio can not go below): a fresh store 1.0x (it does the
// baseline's work on a new file, plus creating the schema and seeding the
// settings); an already migrated store 1.0x (the baseline's work on the same
// file, plus checking the migrations and the seeded settings).
//
// A setting read (store_get's store work) against one step of a statement
// that stays prepared on the same file: the floor of the read, 1.0x (the
// store also takes its lock, finds the key is no collection and parses the
// stored JSON text).

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "storage/storage.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using murla::storage::Storage;

constexpr int kStoreOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
constexpr const char* kStorePragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA synchronous = FULL;";
constexpr const char* kOneQuery = "SELECT count(*) FROM sqlite_schema";

// Open, the store's pragmas, one query that reads the first page, close.
const char* bare_open_query_close(const std::string& path) {
  sqlite3* db = nullptr;
  const char* failure = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, kStoreOpenFlags, nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(db, 250) != SQLITE_OK ||
      sqlite3_exec(db, kStorePragmas, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, kOneQuery, nullptr, nullptr, nullptr) != SQLITE_OK) {
    failure = "the bare open failed";
  }
  sqlite3_close_v2(db);
  return failure;
}

fs::path migrated_store(const murla::testing::TempDir& tmp) {
  fs::path db_path = tmp / "data" / "murla.db";
  (void)Storage::open(db_path);
  return db_path;
}

void BM_SqliteOpenFresh(benchmark::State& state) {
  murla::testing::TempDir tmp;
  int round = 0;
  for (auto _ : state) {
    const fs::path folder = tmp / ("data-" + std::to_string(round++));
    fs::create_directories(folder);
    if (const char* failure = bare_open_query_close((folder / "murla.db").string())) state.SkipWithError(failure);
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SqliteOpenFresh)->Unit(benchmark::kMicrosecond);

void BM_OpenFreshStore(benchmark::State& state) {
  murla::testing::TempDir tmp;
  int round = 0;
  for (auto _ : state) {
    const fs::path folder = tmp / ("data-" + std::to_string(round++));
    {
      auto store = Storage::open(folder / "murla.db");
      if (!store) state.SkipWithError(store.error().text().c_str());
      benchmark::DoNotOptimize(store);
    }  // closed here, inside the timing
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenFreshStore)->Unit(benchmark::kMicrosecond);

void BM_SqliteOpenMigrated(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const std::string path = migrated_store(tmp).string();
  for (auto _ : state) {
    if (const char* failure = bare_open_query_close(path)) state.SkipWithError(failure);
  }
}
BENCHMARK(BM_SqliteOpenMigrated)->Unit(benchmark::kMicrosecond);

void BM_OpenMigratedStore(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const fs::path db_path = migrated_store(tmp);
  for (auto _ : state) {
    auto store = Storage::open(db_path);
    if (!store) state.SkipWithError(store.error().text().c_str());
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenMigratedStore)->Unit(benchmark::kMicrosecond);

// One step of a kept statement reading the same row, reset after it.
void BM_SqlitePreparedSettingRead(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const fs::path db_path = migrated_store(tmp);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, kStoreOpenFlags, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return state.SkipWithError("the bare open failed");
  }
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v3(db, "SELECT value_json FROM app_settings WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &read,
                     nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(read, 1, "activePresetId", -1, SQLITE_STATIC);
    if (sqlite3_step(read) != SQLITE_ROW) state.SkipWithError("the setting row is missing");
    benchmark::DoNotOptimize(sqlite3_column_text(read, 0));
    sqlite3_reset(read);
  }
  sqlite3_finalize(read);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_SqlitePreparedSettingRead)->Unit(benchmark::kMicrosecond);

void BM_StoreGetSetting(benchmark::State& state) {
  murla::testing::TempDir tmp;
  auto store = Storage::open(migrated_store(tmp));
  if (!store) return state.SkipWithError(store.error().text().c_str());
  for (auto _ : state) benchmark::DoNotOptimize((*store)->get("activePresetId"));
}
BENCHMARK(BM_StoreGetSetting)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One info line per migrated open would drown the table.
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv,
      "ratios against open + the store's pragmas + one query + close of the same file, and against one step of a "
      "statement kept prepared (floor 1.0x each)",
      {{"BM_OpenFreshStore", "BM_SqliteOpenFresh"},
       {"BM_OpenMigratedStore", "BM_SqliteOpenMigrated"},
       {"BM_StoreGetSetting", "BM_SqlitePreparedSettingRead"}});
}
