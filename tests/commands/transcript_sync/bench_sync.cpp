// Upload budget: 1,000 journaled events as the upload command sends them (due
// rows read, decrypted, batched by 128, each acknowledgement applied) against
// one bare libcurl POST of the same events in one body to the same server.
// Between iterations the events are made due again outside the timing; the
// server then finds every event already held, on both paths alike.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "commands/input_journal.h"
#include "commands/transcript_sync.h"
#include "tests/support/bare_curl_post.h"
#include "tests/support/benchmark_ratios.h"
#include "tests/support/enrolled_client.h"

namespace {

using namespace murla;
using namespace murla::testing;
namespace sync = commands::transcript_sync;

constexpr int kEvents = 1000;
constexpr const char* kSession = "5d1f6a2e-8c3b-4e7a-9f10-2b4c6d8e0a1f";

struct Fixture : EnrolledClient {
  sqlite3* raw = nullptr;
  std::string bare_body;  // the same events as one batch
};

Fixture& fixture() {
  static Fixture f;
  static const bool made = [] {
    f.start();
    static_cast<void>(commands::input_journal::create_session(*f.store, f.keys, {kSession, 1000}));
    sync::WireTranscriptBatch all;
    for (int i = 1; i <= kEvents; ++i) {
      commands::input_journal::AppendJournalEventInput input;
      input.event_id = "bench-" + std::to_string(i);
      input.session_id = kSession;
      input.event_type = "transcript_revision";
      input.revision = i;
      input.text = "please send the report to the team tomorrow, revision " + std::to_string(i);
      input.created_at = 2000 + i;
      static_cast<void>(commands::input_journal::append_event(*f.store, f.keys, input));
      all.events.push_back(
          {input.event_id, i, input.event_type, i, std::nullopt, std::nullopt, input.text, input.created_at});
    }
    f.bare_body = compact_json(sync::to_json(all));
    sqlite3_open(f.db_path().c_str(), &f.raw);
    sqlite3_busy_timeout(f.raw, 5000);
    return true;
  }();
  (void)made;
  return f;
}

// Every event of the session due again, as right after its append.
void make_due_again(Fixture& f) {
  sqlite3_exec(f.raw,
               "INSERT OR IGNORE INTO transcript_sync_outbox (event_id, session_id, event_seq, created_at, updated_at) "
               "SELECT event_id, session_id, event_seq, 0, 0 FROM input_journal_events",
               nullptr, nullptr, nullptr);
}

void BM_BareCurlOneBatchPost(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string url = f.base_url + "/api/v1/transcript-sessions/" + kSession + "/events";
  const std::vector<std::string> headers = {"Authorization: Bearer " + f.token, "Content-Type: application/json"};
  for (auto _ : state) {
    if (bare_curl_post(url, headers, f.bare_body) != 200) state.SkipWithError("bare request failed");
  }
}
BENCHMARK(BM_BareCurlOneBatchPost)->UseRealTime();

void BM_UploadCommandInBatches(benchmark::State& state) {
  Fixture& f = fixture();
  const sync::SyncContext context{f.keys};
  for (auto _ : state) {
    state.PauseTiming();
    make_due_again(f);
    state.ResumeTiming();
    // One call sends seven batches of 128 and one of 104; "safe" once the
    // outbox is empty.
    bool safe = false;
    for (int call = 0; call < 10 && !safe; ++call) {
      auto status = sync::sync_transcript_session(*f.store, context, f.base_url, kSession);
      if (!status) {
        state.SkipWithError(status.error().text.c_str());
        break;
      }
      safe = status->sync_state == "safe";
    }
    if (!safe) state.SkipWithError("not every event was acknowledged");
  }
}
BENCHMARK(BM_UploadCommandInBatches)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_and_print_ratios(argc, argv, "transcript upload",
                                         {{"BM_UploadCommandInBatches", "BM_BareCurlOneBatchPost"}});
}
