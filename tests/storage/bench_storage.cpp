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

// Console output as usual, plus the mean real time per iteration of every
// benchmark for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
  }
  const std::map<std::string, double>& seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // One info line per migrated open would drown the table.
  murla::log::init("warn", false);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& seconds = reporter.seconds();
  const auto baseline = seconds.find("BM_SqliteOpenClose");
  if (baseline == seconds.end() || baseline->second <= 0) return 0;
  std::printf("ratios against sqlite3_open_v2 + close (%.1f us):", baseline->second * 1e6);
  for (const char* name : {"BM_OpenFreshStore", "BM_OpenMigratedStore"}) {
    const auto it = seconds.find(name);
    if (it != seconds.end()) std::printf(" %s %.1fx", name, it->second / baseline->second);
  }
  std::printf("\n");
  return 0;
}
