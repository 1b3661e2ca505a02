// Cost of opening the store against a bare SQLite open of a file, measured in
// the same run: a fresh store (create, migrate, seed) and an already migrated
// one. The summary line gives both as multiples of the bare open.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/logging.h"
#include "storage/storage.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using murla::storage::Storage;

void BM_SqliteOpenClose(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const std::string path = (tmp / "plain.db").string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) state.SkipWithError(sqlite3_errstr(rc));
    sqlite3_close_v2(db);
  }
}
BENCHMARK(BM_SqliteOpenClose)->Unit(benchmark::kMicrosecond);

void BM_OpenFreshStore(benchmark::State& state) {
  murla::testing::TempDir tmp;
  int round = 0;
  for (auto _ : state) {
    const fs::path folder = tmp / ("data-" + std::to_string(round++));
    auto store = Storage::open(folder / "murla.db");
    if (!store) state.SkipWithError(store.error().text().c_str());
    benchmark::DoNotOptimize(store);
    state.PauseTiming();
    {
      auto closing = std::move(store);
    }
    fs::remove_all(folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenFreshStore)->Unit(benchmark::kMicrosecond);

void BM_OpenMigratedStore(benchmark::State& state) {
  murla::testing::TempDir tmp;
  const fs::path db_path = tmp / "data" / "murla.db";
  if (!Storage::open(db_path)) state.SkipWithError("first open failed");
  for (auto _ : state) {
    auto store = Storage::open(db_path);
    if (!store) state.SkipWithError(store.error().text().c_str());
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenMigratedStore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // One info line per migrated open would drown the table.
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "ratios against sqlite3_open_v2 + close",
                                                         {{"BM_OpenFreshStore", "BM_SqliteOpenClose"}, {"BM_OpenMigratedStore", "BM_SqliteOpenClose"}});
}
