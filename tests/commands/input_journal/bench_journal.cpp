// The cost of a journal append against a bare SQLite insert transaction of
// the same size with the same durability (WAL, synchronous FULL), both on
// real files in one run. The floor of each ratio is 1: the append does the
// bare transaction's work plus its encryption, its checks and the outbox row.

#include <sqlite3.h>

#include <string>
#include <vector>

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
const std::vector<std::uint8_t> kKey(32, 0x5a);

struct JournalStore {
  JournalStore() {
    store = std::move(storage::Storage::open(dir / "murla.db").value());
    (void)commands::input_journal::create_session(*store, keys, {kSession, 1});
  }
  testing::TempDir dir;
  platform::keyring::MemoryKeyring keys;
  std::unique_ptr<storage::Storage> store;
};

// A bare connection with the store's durability settings and one table
// shaped like the stored row.
struct BareDb {
  BareDb() {
    sqlite3_open_v2((dir / "bare.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                 "CREATE TABLE rows (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, seq INTEGER NOT NULL, "
                 "kind TEXT NOT NULL, revision INTEGER NOT NULL, nonce BLOB NOT NULL, ciphertext BLOB NOT NULL, "
                 "created_at INTEGER NOT NULL)",
                 nullptr, nullptr, nullptr);
  }
  ~BareDb() { sqlite3_close_v2(db); }

  void insert(const std::string& id, std::int64_t seq, std::size_t payload_bytes) {
    static const std::vector<std::uint8_t> nonce(12, 1);
    const std::vector<std::uint8_t> payload(payload_bytes, 2);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO rows VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, kSession, -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 3, seq);
    sqlite3_bind_text(statement, 4, "transcript_revision", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 5, 0);
    sqlite3_bind_blob(statement, 6, nonce.data(), static_cast<int>(nonce.size()), SQLITE_STATIC);
    sqlite3_bind_blob(statement, 7, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
    sqlite3_bind_int64(statement, 8, seq);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }

  testing::TempDir dir;
  sqlite3* db = nullptr;
};

void BM_EventAppend(benchmark::State& state) {
  JournalStore journal;
  const std::string text(kEventTextBytes, 'w');
  std::int64_t i = 0;
  for (auto _ : state) {
    storage::input_journal::JournalEventAppend event;
    event.event_id = "e" + std::to_string(++i);
    event.session_id = kSession;
    event.event_type = "transcript_revision";
    event.created_at = i;
    auto seq = journal.store->journal_append_event(event, [&](std::int64_t event_seq) {
      const auto aad = journal_crypto::journal_aad(kSession, event_seq, event.event_type, event.revision);
      return journal_crypto::encrypt_payload(
          kKey, aad, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    });
    if (!seq) state.SkipWithError(seq.error().text().c_str());
  }
}
BENCHMARK(BM_EventAppend);

void BM_BareEventInsert(benchmark::State& state) {
  BareDb bare;
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    bare.insert("e" + std::to_string(i), i, kEventTextBytes + journal_crypto::kTagBytes);
  }
}
BENCHMARK(BM_BareEventInsert);

void BM_ChunkAppend(benchmark::State& state) {
  JournalStore journal;
  const std::vector<std::uint8_t> plaintext(4 + kChunkBytes, 3);
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    storage::input_journal::RecoveryAudioChunkAppend chunk;
    chunk.chunk_id = "c" + std::to_string(i);
    chunk.session_id = kSession;
    chunk.first_frame_seq = i;
    chunk.last_frame_seq = i;
    chunk.created_at = i;
    const auto aad = journal_crypto::journal_aad(kSession, i, journal_crypto::kRecoveryAudioChunkKind, i);
    auto done = journal.store->journal_append_audio_chunk(
        chunk, [](const journal_crypto::EncryptedPayload&) { return false; },
        [&] { return journal_crypto::encrypt_payload(kKey, aad, plaintext); });
    if (!done) state.SkipWithError(done.error().text.c_str());
  }
}
BENCHMARK(BM_ChunkAppend);

void BM_BareChunkInsert(benchmark::State& state) {
  BareDb bare;
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    bare.insert("c" + std::to_string(i), i, 4 + kChunkBytes + journal_crypto::kTagBytes);
  }
}
BENCHMARK(BM_BareChunkInsert);

}  // namespace

int main(int argc, char** argv) {
  murla::log::init("warn", false);
  return murla::testing::run_benchmarks_and_print_ratios(
      argc, argv, "journal append vs bare insert",
      {{"BM_EventAppend", "BM_BareEventInsert"}, {"BM_ChunkAppend", "BM_BareChunkInsert"}});
}
