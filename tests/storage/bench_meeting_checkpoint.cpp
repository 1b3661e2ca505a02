// The cost of one meeting checkpoint against a bare UPDATE of one row with
// the same durability (WAL, synchronous FULL), both on real files in one run.
// The floor of the ratio is about 1: both wait for one synchronous commit;
// the checkpoint adds its three point reads, the segment upsert and the
// session update inside its one transaction.

#include <sqlite3.h>

#include <string>

#include "base/logging.h"
#include "storage/meeting_test_support.h"
#include "storage/storage.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

using namespace murla;

// A live transcript of a few minutes: what a checkpoint carries.
constexpr std::size_t kStableTextBytes = 4000;
constexpr std::size_t kDraftTextBytes = 200;

void BM_MeetingCheckpoint(benchmark::State& state) {
  testing::TempDir dir;
  auto store = std::move(storage::Storage::open(dir / "murla.db").value());
  if (!store->meeting_create_placeholder(testing::session_record("m1"), testing::segment_record("m1"))) {
    state.SkipWithError("the placeholder was not created");
    return;
  }
  auto input = testing::checkpoint_input("m1", 0, 0, 1000);
  input.stable_text.assign(kStableTextBytes, 's');
  input.draft_text.assign(kDraftTextBytes, 'd');
  for (auto _ : state) {
    ++input.transcript_revision;
    ++input.checkpoint_at;
    auto result = store->meeting_checkpoint(input);
    if (!result || !result->applied) state.SkipWithError("the checkpoint was not applied");
  }
}
BENCHMARK(BM_MeetingCheckpoint);

// One UPDATE of one row of text in autocommit mode, on a bare connection with
// the store's journal mode and synchronous setting.
void BM_BareFullSyncUpdate(benchmark::State& state) {
  testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir / "bare.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
               "CREATE TABLE rows (id TEXT PRIMARY KEY, text TEXT NOT NULL, revision INTEGER NOT NULL);"
               "INSERT INTO rows VALUES ('m1-segment-0', '', 0);",
               nullptr, nullptr, nullptr);
  const std::string text(kStableTextBytes + kDraftTextBytes, 's');
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE rows SET text = ?1, revision = ?2 WHERE id = 'm1-segment-0'", -1, &update, nullptr);
  std::int64_t revision = 0;
  for (auto _ : state) {
    sqlite3_bind_text(update, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update, 2, ++revision);
    if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  sqlite3_close_v2(db);
}
BENCHMARK(BM_BareFullSyncUpdate);

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(argc, argv, "meeting checkpoint vs bare FULL-sync update",
                                                         {{"BM_MeetingCheckpoint", "BM_BareFullSyncUpdate"}});
}
