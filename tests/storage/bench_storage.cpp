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
//
// A dictation deleted from the history (history_delete, which then
// checkpoints the write-ahead log and cuts it to nothing, so that the
// deleted text is on no file) against the bare deletion of its row in one
// FULL-sync transaction on the same file, with the log holding 0, 250 and
// 900 pages of other writes since the last checkpoint (the log is
// checkpointed by SQLite at 1000 pages): the checkpoint's cost grows with
// the pages it copies back. Floor 1.0x.
//
// Adding a history record to a store that already holds 0, 10,000 and
// 100,000 records (the shift of every row, the insert, the totals) against
// the same statements run on a bare connection to a file of the same rows:
// the floor of each size is 1.0x, for the statements are the store's. The
// add with a long history against the add to an empty one shows what the
// shift of every row costs as the history grows.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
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

constexpr const char* kHistoryInsert =
    "INSERT INTO history_records (id, list_order, timestamp, favorite, char_count, duration_sec, is_empty, app_id, "
    "app_name, audio_file_path, raw_json) VALUES (?1, ?2, ?3, 0, ?4, ?5, 0, ?6, ?7, NULL, ?8)";

std::string fmt_number(std::int64_t n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(n));
  return digits;
}

// The row the store writes for a record, at the given place in the list.
void bind_record(sqlite3_stmt* insert, const murla::Json& record, std::int64_t list_order) {
  const std::string id = record["id"].get<std::string>();
  const std::string raw = record.dump();
  sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert, 2, list_order);
  sqlite3_bind_int64(insert, 3, record["timestamp"].get<std::int64_t>());
  sqlite3_bind_int64(insert, 4, record["charCount"].get<std::int64_t>());
  sqlite3_bind_double(insert, 5, record["durationSec"].get<double>());
  sqlite3_bind_text(insert, 6, "org.example.editor", -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 7, "Editor", -1, SQLITE_STATIC);
  sqlite3_bind_text(insert, 8, raw.c_str(), -1, SQLITE_TRANSIENT);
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

// A store with one dictation to delete and `pages` pages of other writes in
// the log since its last checkpoint, and a second connection to the same
// file that makes those writes (and runs the bare deletion).
class DeletionBench {
 public:
  explicit DeletionBench(benchmark::State& state) : state_(state) {
    const fs::path db_path = migrated_store(tmp_);
    auto opened = Storage::open(db_path);
    if (!opened) {
      state.SkipWithError(opened.error().text().c_str());
      return;
    }
    store_ = std::move(opened.value());
    if (sqlite3_open_v2(db_path.c_str(), &raw_, kStoreOpenFlags, nullptr) != SQLITE_OK ||
        sqlite3_exec(raw_, kStorePragmas, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(raw_, "CREATE TABLE bench_filler (page BLOB)", nullptr, nullptr, nullptr) != SQLITE_OK) {
      state.SkipWithError("the second connection failed");
    }
  }
  DeletionBench(const DeletionBench&) = delete;
  DeletionBench& operator=(const DeletionBench&) = delete;
  ~DeletionBench() { sqlite3_close_v2(raw_); }

  Storage* store() { return store_.get(); }
  sqlite3* raw() { return raw_; }

  // Untimed: the log cut to nothing, the dictation added, then the other
  // writes (a page each, in one transaction).
  void prepare(const std::string& id, std::int64_t pages) {
    state_.PauseTiming();
    sqlite3_exec(raw_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    if (!store_->history_add(murla::Json{{"id", id}, {"text", "a dictation of a few words"}, {"charCount", 26}})) {
      state_.SkipWithError("history_add failed");
    }
    sqlite3_exec(raw_, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int64_t i = 0; i < pages; ++i) {
      sqlite3_exec(raw_, "INSERT INTO bench_filler VALUES (randomblob(3900))", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(raw_, "COMMIT", nullptr, nullptr, nullptr);
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  murla::testing::TempDir tmp_;
  std::unique_ptr<Storage> store_;
  sqlite3* raw_ = nullptr;
};

void BM_SqliteDeleteRow(benchmark::State& state, std::int64_t pages) {
  DeletionBench bench(state);
  if (!bench.store()) return;
  sqlite3_stmt* remove = nullptr;
  sqlite3_prepare_v2(bench.raw(), "DELETE FROM history_records WHERE id = ?1", -1, &remove, nullptr);
  int round = 0;
  for (auto _ : state) {
    const std::string id = "h" + std::to_string(round++);
    bench.prepare(id, pages);
    sqlite3_exec(bench.raw(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_text(remove, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(remove) != SQLITE_DONE) state.SkipWithError("the bare deletion failed");
    sqlite3_reset(remove);
    sqlite3_exec(bench.raw(), "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(remove);
}
BENCHMARK_CAPTURE(BM_SqliteDeleteRow, log0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqliteDeleteRow, log250, 250)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqliteDeleteRow, log900, 900)->Unit(benchmark::kMillisecond);

void BM_StoreHistoryDelete(benchmark::State& state, std::int64_t pages) {
  DeletionBench bench(state);
  if (!bench.store()) return;
  int round = 0;
  for (auto _ : state) {
    const std::string id = "h" + std::to_string(round++);
    bench.prepare(id, pages);
    if (!bench.store()->history_delete(id)) state.SkipWithError("history_delete failed");
  }
}
BENCHMARK_CAPTURE(BM_StoreHistoryDelete, log0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreHistoryDelete, log250, 250)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreHistoryDelete, log900, 900)->Unit(benchmark::kMillisecond);

// A record as a dictation writes it, with its own id and time.
murla::Json dictation_record(std::int64_t n) {
  return murla::Json{{"id", "00000000-0000-4000-8000-" + fmt_number(n)},
                     {"timestamp", 1700000000000 + n},
                     {"asrText", "the road is measured from the key to the text"},
                     {"llmText", "The road is measured from the key to the text."},
                     {"asrMs", 120},
                     {"llmMs", 0},
                     {"durationSec", 3.2},
                     {"charCount", 46},
                     {"appId", "org.example.editor"},
                     {"appName", "Editor"},
                     {"autoAppliedHotwords", murla::Json::array({"Murla", "WebKit"})},
                     {"workMode", "server"},
                     {"asrProvider", "murla-api"}};
}

// A migrated store whose history holds `count` records, written in one
// transaction on a connection of its own (adding them one by one would
// shift the list `count` times).
fs::path store_with_history(const murla::testing::TempDir& tmp, std::int64_t count) {
  fs::path db_path = migrated_store(tmp);
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, kStoreOpenFlags, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, kHistoryInsert, -1, &insert, nullptr);
  for (std::int64_t n = 0; n < count; ++n) {
    bind_record(insert, dictation_record(n), count - n);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return db_path;
}

void BM_SqliteHistoryAdd(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const fs::path db_path = store_with_history(tmp, state.range(0));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, kStoreOpenFlags, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, kStorePragmas, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return state.SkipWithError("the bare open failed");
  }
  std::int64_t n = state.range(0);
  for (auto _ : state) {
    // Each statement commits by itself, as the store's do.
    if (sqlite3_exec(db, "UPDATE history_records SET list_order = list_order + 1", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      state.SkipWithError("the shift failed");
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, kHistoryInsert, -1, &insert, nullptr);
    bind_record(insert, dictation_record(n++), 0);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("the insert failed");
    sqlite3_finalize(insert);
    sqlite3_stmt* totals = nullptr;
    sqlite3_prepare_v2(db, "SELECT value_json FROM app_settings WHERE key = 'stats'", -1, &totals, nullptr);
    sqlite3_step(totals);
    sqlite3_finalize(totals);
    sqlite3_exec(db,
                 "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('stats', "
                 "'{\"totalChars\":46,\"totalDurationSec\":3.2}', 0) ON CONFLICT(key) DO UPDATE SET value_json = "
                 "excluded.value_json, updated_at = excluded.updated_at",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}
BENCHMARK(BM_SqliteHistoryAdd)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StoreHistoryAdd(benchmark::State& state) {
  murla::testing::TempDir tmp;
  auto store = Storage::open(store_with_history(tmp, state.range(0)));
  if (!store) return state.SkipWithError(store.error().text().c_str());
  std::int64_t n = state.range(0);
  for (auto _ : state) {
    if (!(*store)->history_add(dictation_record(n++))) state.SkipWithError("the add failed");
  }
}
BENCHMARK(BM_StoreHistoryAdd)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // One info line per migrated open would drown the table.
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv,
      "ratios against open + the store's pragmas + one query + close of the same file, against one step of a "
      "statement kept prepared, against the bare deletion of a row and against a history add's statements on a "
      "bare connection (floor 1.0x each), and of an add with 100,000 records against one to an empty history",
      {{"BM_OpenFreshStore", "BM_SqliteOpenFresh"},
       {"BM_OpenMigratedStore", "BM_SqliteOpenMigrated"},
       {"BM_StoreGetSetting", "BM_SqlitePreparedSettingRead"},
       {"BM_StoreHistoryDelete/log0", "BM_SqliteDeleteRow/log0"},
       {"BM_StoreHistoryDelete/log250", "BM_SqliteDeleteRow/log250"},
       {"BM_StoreHistoryDelete/log900", "BM_SqliteDeleteRow/log900"},
       {"BM_StoreHistoryAdd/0", "BM_SqliteHistoryAdd/0"},
       {"BM_StoreHistoryAdd/10000", "BM_SqliteHistoryAdd/10000"},
       {"BM_StoreHistoryAdd/100000", "BM_SqliteHistoryAdd/100000"},
       {"BM_StoreHistoryAdd/100000", "BM_StoreHistoryAdd/0"}});
}
