// The journal's two append commands, as the command bridge runs them (the
// checks, the key read, the encryption, the transaction and, for an event,
// the status read that answers it), against the least work of the same kind
// on the same disk in the same run: one committed transaction that inserts
// one row of the stored size through a statement kept prepared, with the
// store's durability (WAL, synchronous FULL). Floor of each ratio: 1.0x.
//
// The keyring here is the in-memory one: the Secret Service read of the
// product (one per append) is not in these figures; the desktop benchmark
// (tests/bench/desktop_bench.sh) shows the commands with it on the road.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/logging.h"
#include "commands/input_journal.h"
#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/memory_keyring.h"
#include "storage/storage.h"
#include "support/benchmark_ratios.h"
#include "support/temp_dir.h"

namespace {

using namespace murla;

constexpr const char* kSession = "2c5ea4c0-4067-11e9-8bad-9b1deb4d3b7d";
constexpr std::size_t kEventTextBytes = 160;
constexpr std::size_t kChunkBytes = 32768;
constexpr std::uint32_t kSampleRate = 16000;

struct JournalStore {
  JournalStore() {
    store = std::move(storage::Storage::open(dir / "murla.db").value());
    (void)commands::input_journal::create_session(*store, keys, {kSession, 1});
  }
  testing::TempDir dir;
  platform::keyring::MemoryKeyring keys;
  std::unique_ptr<storage::Storage> store;
};

// A bare connection with the store's durability settings, one table shaped
// like the stored row, and its insert and transaction statements prepared
// once.
struct BareDb {
  BareDb() {
    sqlite3_open_v2((dir / "bare.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                 "CREATE TABLE rows (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, seq INTEGER NOT NULL, "
                 "kind TEXT NOT NULL, revision INTEGER NOT NULL, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL, "
                 "created_at INTEGER NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &insert_row, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  }
  ~BareDb() {
    sqlite3_finalize(begin);
    sqlite3_finalize(insert_row);
    sqlite3_finalize(commit);
    sqlite3_close_v2(db);
  }

  bool insert(const std::string& id, std::int64_t seq, const std::vector<std::uint8_t>& payload) {
    static const std::vector<std::uint8_t> nonce(12, 1);
    bool done = step(begin);
    sqlite3_bind_text(insert_row, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_row, 2, kSession, -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_row, 3, seq);
    sqlite3_bind_text(insert_row, 4, "transcript_revision", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert_row, 5, 0);
    sqlite3_bind_blob(insert_row, 6, nonce.data(), static_cast<int>(nonce.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_row, 7, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_row, 8, seq);
    done = step(insert_row) && done;
    return step(commit) && done;
  }

  static bool step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
  }

  testing::TempDir dir;
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* insert_row = nullptr;
  sqlite3_stmt* commit = nullptr;
};

void BM_EventAppend(benchmark::State& state) {
  JournalStore journal;
  commands::input_journal::AppendJournalEventInput input;
  input.session_id = kSession;
  input.event_type = "transcript_revision";
  input.text = std::string(kEventTextBytes, 'w');
  std::int64_t i = 0;
  for (auto _ : state) {
    input.event_id = "e" + std::to_string(++i);
    input.revision = i;
    input.created_at = i;
    auto appended = commands::input_journal::append_event(*journal.store, journal.keys, input);
    if (!appended) {
      state.SkipWithError(appended.error().text.c_str());
      break;
    }
  }
}

void BM_BareEventInsert(benchmark::State& state) {
  BareDb bare;
  const std::vector<std::uint8_t> payload(kEventTextBytes + journal_crypto::kTagBytes, 2);
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    if (!bare.insert("e" + std::to_string(i), i, payload)) {
      state.SkipWithError("the bare insert failed");
      break;
    }
  }
}

void BM_ChunkAppend(benchmark::State& state) {
  JournalStore journal;
  commands::input_journal::AppendRecoveryAudioChunkInput input;
  input.session_id = kSession;
  input.sample_rate = kSampleRate;
  input.pcm_base64 = encode_base64(std::vector<std::uint8_t>(kChunkBytes, 3));
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    // One frame per chunk keeps the frames contiguous however many run.
    input.chunk_id = "c" + std::to_string(i);
    input.first_frame_seq = i;
    input.last_frame_seq = i;
    input.created_at = i;
    if (auto done = commands::input_journal::append_audio_chunk(*journal.store, journal.keys, input); !done) {
      state.SkipWithError(done.error().text.c_str());
      break;
    }
  }
}

void BM_BareChunkInsert(benchmark::State& state) {
  BareDb bare;
  const std::vector<std::uint8_t> payload(4 + kChunkBytes + journal_crypto::kTagBytes, 2);
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    if (!bare.insert("c" + std::to_string(i), i, payload)) {
      state.SkipWithError("the bare insert failed");
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  // Each append and its floor take turns, so that both meet the disk's load
  // of the same seconds; each figure is the median of its turns.
  for (int turn = 0; turn < 5; ++turn) {
    benchmark::RegisterBenchmark("BM_EventAppend", BM_EventAppend)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareEventInsert", BM_BareEventInsert)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ChunkAppend", BM_ChunkAppend)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareChunkInsert", BM_BareChunkInsert)->UseRealTime();
  }
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv, "journal append command against one kept-statement insert transaction of the stored size (FULL sync)",
      {{"BM_EventAppend", "BM_BareEventInsert"}, {"BM_ChunkAppend", "BM_BareChunkInsert"}});
}
