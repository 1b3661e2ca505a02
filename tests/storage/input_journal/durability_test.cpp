// Kills a writer that appends journal events (through the real store and a
// real keyring) at random moments, hundreds of times, and checks after each
// kill that every append it reported as done survived, decrypts, and that the
// database is intact. Run by with_keyring.sh.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "journal_crypto/journal_crypto.h"
#include "platform/keyring/keyring.h"
#include "storage/store_test_support.h"
#include "support/journal_test_support.h"

namespace murla::testing {
namespace {

constexpr const char* kSession = "3f0c9b7e-5d2a-4e8f-a1b6-c7d8e9f0a1b2";
constexpr int kRuns = 200;

struct Acknowledged {
  std::string event_id;
  std::int64_t seq = 0;
};

// When a run's writer is killed: `jitter` after it has acknowledged
// `appends` events (0: after it said it is ready), or, without `appends`,
// `jitter` after it was started, wherever its start-up then is.
struct KillPoint {
  std::optional<int> appends;
  std::chrono::microseconds jitter{0};
};

// Complete "ok <event id> <seq>" lines of `received`; `ready` tells whether
// the writer said it is ready.
std::vector<Acknowledged> parse(const std::string& received, bool* ready = nullptr) {
  std::vector<Acknowledged> acknowledged;
  std::istringstream lines(received);
  std::string line;
  while (std::getline(lines, line)) {
    if (lines.eof()) break;  // a line without its newline was not complete
    if (line == "ready" && ready != nullptr) *ready = true;
    std::istringstream fields(line);
    std::string ok;
    Acknowledged ack;
    fields >> ok >> ack.event_id >> ack.seq;
    if (ok == "ok") acknowledged.push_back(ack);
  }
  return acknowledged;
}

// Starts the writer, kills it at `point` and answers the appends it reported.
std::vector<Acknowledged> run_and_kill(const std::filesystem::path& db, int run, const KillPoint& point) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const std::string run_text = std::to_string(run);
    ::execl(MURLA_DURABILITY_WRITER, MURLA_DURABILITY_WRITER, db.c_str(), kSession, run_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string received;
  char buffer[4096];
  if (point.appends) {
    // A writer that stops making progress ends the wait (and fails below).
    for (;;) {
      pollfd ready_to_read{out[0], POLLIN, 0};
      if (::poll(&ready_to_read, 1, 20000) <= 0) break;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      bool ready = false;
      const auto so_far = parse(received, &ready);
      if (ready && static_cast<int>(so_far.size()) >= *point.appends) break;
    }
  }
  ::usleep(static_cast<useconds_t>(point.jitter.count()));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // What the writer wrote before the kill is still in the pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  return parse(received);
}

TEST(JournalDurabilityTest, EveryAcknowledgedAppendSurvivesAKill) {
  TempDir dir;
  const auto db = dir / "data" / "murla.db";
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> appends(0, 4);
  std::uniform_int_distribution<int> jitter_us(0, 15000);
  std::uniform_int_distribution<int> percent(0, 99);
  std::map<std::string, std::int64_t> expected;  // every acknowledged event and its sequence number
  std::size_t awaited = 0;

  for (int run = 1; run <= kRuns; ++run) {
    // One run in ten is killed during the writer's start-up.
    KillPoint point;
    if (percent(random) >= 10) {
      point.appends = appends(random);
      awaited += static_cast<std::size_t>(*point.appends);
    }
    point.jitter = std::chrono::microseconds(jitter_us(random));
    const auto acknowledged = run_and_kill(db, run, point);
    ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(point.appends.value_or(0)))
        << "run " << run << ": the writer stopped before its kill point";
    for (const auto& ack : acknowledged) expected[ack.event_id] = ack.seq;
    if (!std::filesystem::exists(db)) continue;  // killed before the store first opened

    RawDb raw(db);
    ASSERT_EQ(raw.one("PRAGMA integrity_check"), "ok") << "run " << run;
    if (!raw.has_object("input_sessions")) {
      // Killed while the first open was still migrating: nothing was kept,
      // and nothing can have been acknowledged.
      ASSERT_TRUE(expected.empty()) << "run " << run;
      continue;
    }
    const auto session = raw.one(std::string("SELECT highest_local_seq || '|' || (SELECT count(*) FROM "
                                             "input_journal_events) || '|' || (SELECT coalesce(max(event_seq), 0) FROM "
                                             "input_journal_events) FROM input_sessions WHERE session_id = ") +
                                 RawDb::quote(kSession));
    if (session == "<no row>") {
      ASSERT_TRUE(expected.empty()) << "run " << run;
      continue;
    }
    // Sequence numbers run from 1 without a gap and match the session row.
    std::istringstream parts(session);
    std::string highest, rows, top;
    std::getline(parts, highest, '|');
    std::getline(parts, rows, '|');
    std::getline(parts, top, '|');
    ASSERT_EQ(highest, rows) << "run " << run;
    ASSERT_EQ(highest, top) << "run " << run;

    if (acknowledged.empty()) continue;
    auto key = journal_crypto::read_session_key(platform::keyring::secret_service(), kSession);
    ASSERT_TRUE(key) << key.error().text;
    for (const auto& ack : acknowledged) {
      SCOPED_TRACE("run " + std::to_string(run) + ", " + ack.event_id);
      sqlite3_stmt* row = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(raw.get(),
                                   "SELECT event_seq, revision, nonce, ciphertext FROM input_journal_events "
                                   "WHERE event_id = ?1",
                                   -1, &row, nullptr),
                SQLITE_OK);
      sqlite3_bind_text(row, 1, ack.event_id.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(row), SQLITE_ROW) << "an acknowledged event is missing";
      const std::int64_t seq = sqlite3_column_int64(row, 0);
      const std::int64_t revision = sqlite3_column_int64(row, 1);
      auto blob = [&](int column) {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, column));
        return std::vector<std::uint8_t>(data, data + sqlite3_column_bytes(row, column));
      };
      const journal_crypto::EncryptedPayload payload{blob(2), blob(3)};
      sqlite3_finalize(row);
      EXPECT_EQ(seq, ack.seq);
      auto opened = journal_crypto::decrypt_payload(
          key->span(), journal_crypto::journal_aad(kSession, seq, "transcript_revision", revision), payload);
      ASSERT_TRUE(opened) << opened.error().text;
      EXPECT_EQ(text(opened.value()), "text of " + ack.event_id);
    }
  }
  EXPECT_GE(expected.size(), awaited);
}

}  // namespace
}  // namespace murla::testing
