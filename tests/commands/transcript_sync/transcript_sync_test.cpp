// Transcript synchronisation against the real workspace server (faults
// injected through its control surface), on a real journal file with the
// in-memory keyring and a clock the tests set.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/keychain.h"
#include "commands/transcript_sync.h"
#include "server/secrets.h"
#include "storage/settings.h"
#include "support/journal_fixture.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

namespace sync = commands::transcript_sync;
using Op = platform::keyring::MemoryKeyring::Operation;

// The tests' starting clock in milliseconds. Nothing advances it but the tests themselves, so
// expected retry times can be worked out exactly as kNow plus a delay.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr const char* kNilSession = "00000000-0000-0000-0000-000000000000";

std::string events_path(const std::string& session) { return "/api/v1/transcript-sessions/" + session + "/events"; }

// Joins a journal file, an in-memory keyring and a live server process under one test clock. A
// test journals events, optionally plants a fault, calls upload() or delete_remote(), then checks
// three places: the local outbox, the server's request log and what the server holds.
class TranscriptSyncTest : public JournalFixture {
 protected:
  // The server has to be running before enroll() can give a token. Storing the token in keys_ is
  // what lets upload() and delete_remote() find a credential; tests that delete it get an error
  // instead of a request.
  void SetUp() override {
    JournalFixture::SetUp();
    start_server();
    token_ = server_->enroll();
    ASSERT_TRUE(commands::keychain::set_workspace_token(keys_, token_));
  }

  // Also serves as a restart: emplace destroys the former process before starting the next on the
  // same data folder, so sessions and the enrolled token carry over. The base URL is saved again
  // because the new process may listen on another port, and an upload whose URL differs from the
  // saved one is refused.
  void start_server() {
    server_.emplace(ServerOptions{.data_dir = server_data_});
    ASSERT_TRUE(server_->started()) << server_->error_output();
    ASSERT_TRUE(store().set(storage::kBackendBaseUrl, Json(base_url())));
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // Built afresh for each call, so a test can change timeout_ and have it apply to its next
  // upload. The clock lambda reads now_ when it is called and holds this, so a context must not
  // outlive the fixture.
  sync::SyncContext context() {
    return sync::SyncContext{keys_, [this] { return now_; }, timeout_};
  }
  Result<sync::JournalDurabilityStatus> upload(const std::string& session) {
    return sync::sync_transcript_session(store(), context(), base_url(), session);
  }
  Result<std::vector<sync::JournalDurabilityStatus>> delete_remote() {
    return sync::sync_pending_transcript_deletions(store(), context(), base_url());
  }

  // A session with `count` revisions, texts "words 1", "words 2", ...
  void journaled(const std::string& session, int count, int first = 1) {
    // Starting at 1 creates the session; a higher start appends to one that exists. For example,
    // journaled(kSessionA, 2, 4) adds revisions 4 and 5 to a session that already has three.
    if (first == 1) create(session.c_str());
    for (int i = first; i < first + count; ++i) {
      // Event ids are unique across sessions.
      auto input = event(session.c_str(), session + "-" + std::to_string(i), i, "transcript_revision",
                         "words " + std::to_string(i));
      // Just the first revision carries a start offset, so one batch covers both a number and a
      // null in that field.
      input.start_offset_ms = i == 1 ? std::optional<std::int64_t>(40) : std::nullopt;
      ASSERT_TRUE(append(input));
    }
  }

  // Takes one fault. A test that needs two in sequence posts them together in one array instead.
  // In the tests below, "times" limits how many requests a fault answers; without it the fault
  // stays in force.
  void fault(Json fault) {
    ASSERT_EQ(server_->control("POST", "faults", Json{{"faults", Json::array({std::move(fault)})}}).status, 200);
  }
  void clear_faults() { server_->control("DELETE", "faults"); }
  // The requests the server received, control traffic aside.
  Json requests() const { return server_->control("GET", "requests").json()["requests"]; }
  // Called just before the step under test, so that counts and bodies read afterwards belong to
  // that step alone.
  void forget_requests() const { server_->control("DELETE", "requests"); }
  Json remote(const std::string& session) const { return server_->control("GET", "transcripts/" + session).json(); }
  std::vector<std::int64_t> remote_seqs(const std::string& session) const {
    std::vector<std::int64_t> seqs;
    const Json held = remote(session);
    for (const Json& e : held["events"]) seqs.push_back(e["event_seq"].get<std::int64_t>());
    return seqs;
  }

  // "attempt_count|next_attempt_at|last_http_status" of every outbox row.
  std::vector<std::string> outbox(const std::string& session) {
    // IFNULL is needed because in SQLite joining NULL with || makes the whole string NULL. Rows
    // come in sequence order, so front() is the earliest event still waiting.
    return raw().rows(
        "SELECT attempt_count || '|' || next_attempt_at || '|' || IFNULL(last_http_status, 'NULL') "
        "FROM transcript_sync_outbox WHERE session_id = " +
        RawDb::quote(session) + " ORDER BY event_seq");
  }

  TempDir server_home_;
  // Initialised from server_home_, so it must stay declared after it. server_ comes later still
  // and is therefore destroyed first, which ends the process before its folder goes.
  std::filesystem::path server_data_ = server_home_ / "server";
  std::optional<ServerProcess> server_;
  std::string token_;
  std::int64_t now_ = kNow;
  std::chrono::milliseconds timeout_ = sync::kRequestTimeout;
};

TEST_F(TranscriptSyncTest, UploadsDueEventsDecryptedInBatchesOf128AllInOneCall) {
  // Two more than a full batch, so the call has to send a second request: 128 events, then 2.
  journaled(kSessionA, 130);
  forget_requests();
  // Batch after batch while each is acknowledged in full.
  auto synced = upload(kSessionA);
  ASSERT_TRUE(synced) << synced.error().text;
  EXPECT_EQ(synced->highest_remote_ack_seq, 130);
  EXPECT_EQ(synced->sync_state, "safe");
  EXPECT_TRUE(outbox(kSessionA).empty());

  // Nothing left: no request, and the key is not read.
  const int lookups = keys_.calls(Op::Lookup);
  ASSERT_TRUE(upload(kSessionA));
  EXPECT_EQ(keys_.calls(Op::Lookup), lookups);

  const Json sent = requests();
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  const Json batch = Json::parse(sent[0]["body"].get<std::string>());
  ASSERT_EQ(batch["events"].size(), 128u);
  EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>())["events"].size(), 2u);
  // The keys are compared as a list because their order on the wire is checked too. It is not
  // alphabetical, so this relies on Json keeping insertion order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : batch["events"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "event_seq", "event_type", "revision", "start_offset_ms",
                                            "end_offset_ms", "text", "created_at"}));
  EXPECT_EQ(batch["events"][0], (Json{{"event_id", std::string(kSessionA) + "-1"},
                                      {"event_seq", 1},
                                      {"event_type", "transcript_revision"},
                                      {"revision", 1},
                                      {"start_offset_ms", 40},
                                      {"end_offset_ms", nullptr},
                                      {"text", "words 1"},
                                      {"created_at", 2000}}));
  for (const Json& r : sent) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["target"], events_path(kSessionA));
    // The request log keeps a SHA-256 digest in place of the bearer token, so the expected value
    // hashes token_ in the same way.
    EXPECT_EQ(r["headers"]["authorization"], "Bearer sha256:" + server::sha256_hex(token_));
    EXPECT_EQ(r["headers"]["cache-control"], "no-store");
    EXPECT_EQ(r["headers"]["user-agent"], "Murla/0.0.77");
    EXPECT_EQ(r["headers"]["content-type"], "application/json");
  }
  const Json kept = remote(kSessionA)["events"];
  ASSERT_EQ(kept.size(), 130u);
  // Index 129 is the last event and came in the second batch; its readable text shows that this
  // batch was decrypted before sending too.
  EXPECT_EQ(kept[129]["text"], "words 130");
}

TEST_F(TranscriptSyncTest, AFinishedSessionOfManyBatchesReachesTheWorkspaceInOneCall) {
  // 379 is 128 + 128 + 123: two full batches and a short last one, so the loop must go on past its
  // second request.
  journaled(kSessionA, 379);
  forget_requests();
  auto synced = upload(kSessionA);
  ASSERT_TRUE(synced) << synced.error().text;
  EXPECT_EQ(synced->highest_remote_ack_seq, 379);
  EXPECT_EQ(synced->sync_state, "safe");
  EXPECT_EQ(remote_seqs(kSessionA).size(), 379u);
  std::vector<std::size_t> sizes;
  for (const Json& r : requests()) sizes.push_back(Json::parse(r["body"].get<std::string>())["events"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 123}));
}

TEST_F(TranscriptSyncTest, AFailureAfterAFullBatchEndsTheCallWithTheRestBackedOff) {
  journaled(kSessionA, 300);
  forget_requests();
  // The first upload goes through; the second is answered 503.
  ASSERT_EQ(server_
                ->control("POST", "faults",
                          Json{{"faults", Json::array({Json{{"path", events_path(kSessionA)}, {"times", 1}},
                                                       Json{{"path", events_path(kSessionA)}, {"status", 503}}})}})
                .status,
            200);
  // The call still succeeds when its second request fails. The status reports what was reached,
  // 128 acknowledged and the rest pending, and the failure itself shows up in the outbox rows.
  auto synced = upload(kSessionA);
  ASSERT_TRUE(synced) << synced.error().text;
  EXPECT_EQ(synced->highest_remote_ack_seq, 128);
  EXPECT_EQ(synced->sync_state, "pending");
  EXPECT_EQ(requests().size(), 2u);
  const std::vector<std::string> rows = outbox(kSessionA);
  // 300 journaled minus the 128 acknowledged. Acknowledged rows are removed from the outbox, not
  // marked.
  ASSERT_EQ(rows.size(), 172u);
  EXPECT_EQ(rows.front(), "1|" + std::to_string(kNow + sync::retry_delay_ms(kSessionA, 1)) + "|503");

  // Nothing is due until the backoff has passed: no further request.
  clear_faults();
  forget_requests();
  // The failed batch held 128 of the 172 remaining rows. That no request goes out here means the
  // other 44 are not due either: a failure pushes back the whole session, not just the batch that
  // was sent.
  ASSERT_TRUE(upload(kSessionA));
  EXPECT_TRUE(requests().empty());
}

TEST_F(TranscriptSyncTest, APartialAcknowledgementKeepsTheRestForTheNextCall) {
  journaled(kSessionA, 5);
  // The fault answers one request only. Had the call gone on after the short acknowledgement, its
  // second request would have been accepted in full and the state would be "safe", so "pending"
  // below shows that the call stops there.
  fault({{"path", events_path(kSessionA)}, {"accept_events", 3}, {"times", 1}});
  auto part = upload(kSessionA);
  ASSERT_TRUE(part) << part.error().text;
  EXPECT_EQ(part->highest_remote_ack_seq, 3);
  EXPECT_EQ(part->sync_state, "pending");
  // The rows not acknowledged stay due at once: no backoff for a valid answer.
  EXPECT_EQ(outbox(kSessionA), (std::vector<std::string>{"0|0|NULL", "0|0|NULL"}));

  forget_requests();
  auto full = upload(kSessionA);
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ(full->highest_remote_ack_seq, 5);
  EXPECT_EQ(full->sync_state, "safe");
  const Json sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  const Json batch = Json::parse(sent[0]["body"].get<std::string>());
  ASSERT_EQ(batch["events"].size(), 2u);
  // The next call resumes right after the acknowledged sequence 3, so events 1 to 3 are not sent
  // twice.
  EXPECT_EQ(batch["events"][0]["event_seq"], 4);
  EXPECT_EQ(remote_seqs(kSessionA), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

TEST_F(TranscriptSyncTest, EachReplySetsItsStateOrBackoff) {
  // A case ends in one of two ways. With an error text the command fails and sync_state is not
  // looked at; without one it succeeds and reports sync_state.
  struct Case {
    const char* name;
    Json fault;
    std::string sync_state;  // the answered status's state
    std::string outbox_row;  // "attempt|next|status" of each row afterwards, empty: unchanged (0|0|NULL)
    std::string error;       // or the command's error
  };
  // Builds the row expected after one failed attempt. A case gives just the status part: "429"
  // becomes "1|", then kNow plus the first delay, then "|429". "NULL" stands for a failure with no
  // HTTP status at all.
  const auto retry = [](const std::string& session, const char* status) {
    return "1|" + std::to_string(kNow + sync::retry_delay_ms(session, 1)) + "|" + status;
  };
  const auto ack = [](std::string body) { return Json{{"status", 200}, {"body", std::move(body)}}; };
  // One session per case, matched by index, so that a backoff or state left by one reply cannot
  // affect the next. They are well-formed UUIDs because an upload rejects other ids before it
  // sends anything.
  const std::vector<std::string> sessions = {
      "0b0e3f3e-0001-4000-8000-000000000001", "0b0e3f3e-0002-4000-8000-000000000002",
      "0b0e3f3e-0003-4000-8000-000000000003", "0b0e3f3e-0004-4000-8000-000000000004",
      "0b0e3f3e-0005-4000-8000-000000000005", "0b0e3f3e-0006-4000-8000-000000000006",
      "0b0e3f3e-0007-4000-8000-000000000007", "0b0e3f3e-0008-4000-8000-000000000008",
      "0b0e3f3e-0009-4000-8000-000000000009", "0b0e3f3e-0010-4000-8000-000000000010",
      "0b0e3f3e-0011-4000-8000-000000000011", "0b0e3f3e-0012-4000-8000-000000000012",
      "0b0e3f3e-0013-4000-8000-000000000013", "0b0e3f3e-0014-4000-8000-000000000014",
      "0b0e3f3e-0015-4000-8000-000000000015", "0b0e3f3e-0016-4000-8000-000000000016",
      "0b0e3f3e-0017-4000-8000-000000000017", "0b0e3f3e-0018-4000-8000-000000000018",
      "0b0e3f3e-0019-4000-8000-000000000019", "0b0e3f3e-0020-4000-8000-000000000020",
      "0b0e3f3e-0021-4000-8000-000000000021",
  };
  // Replies fall into three groups. 401, 403, 404, 501 and 409 set a state and leave the rows due;
  // 429, 500, 503 and a dropped connection back the rows off; the rest are errors that change
  // nothing, apart from a valid acknowledgement of zero, which stays pending. The cap is 65536
  // bytes: a body of exactly that size is read and then rejected as an acknowledgement, one byte
  // more is too large. A chunked body declares no length, so there the limit has to be noticed
  // while reading.
  const std::vector<Case> cases = {
      {"401", {{"status", 401}}, "auth_required", "", ""},
      {"403", {{"status", 403}}, "auth_required", "", ""},
      {"404", {{"status", 404}}, "unsupported", "", ""},
      {"501", {{"status", 501}}, "unsupported", "", ""},
      {"409", {{"status", 409}}, "conflict", "", ""},
      {"429", {{"status", 429}}, "pending", "429", ""},
      {"500", {{"status", 500}}, "pending", "500", ""},
      {"503", {{"status", 503}}, "pending", "503", ""},
      {"a dropped connection", {{"drop", true}}, "pending", "NULL", ""},
      {"201",
       {{"status", 201}, {"body", R"({"highest_contiguous_seq":2,"receipt":"r"})"}},
       "",
       "",
       "transcript_sync_unexpected_status_201"},
      {"400", {{"status", 400}}, "", "", "transcript_sync_unexpected_status_400"},
      {"a redirect, not followed",
       {{"redirect", events_path(kSessionB)}},
       "",
       "",
       "transcript_sync_unexpected_status_302"},
      {"not JSON", ack("<html>"), "", "", "transcript_sync_ack_invalid"},
      {"a negative number", ack(R"({"highest_contiguous_seq":-1,"receipt":"r"})"), "", "",
       "transcript_sync_ack_invalid"},
      {"an empty receipt", ack(R"({"highest_contiguous_seq":2,"receipt":""})"), "", "", "transcript_sync_ack_invalid"},
      {"no receipt", ack(R"({"highest_contiguous_seq":2})"), "", "", "transcript_sync_ack_invalid"},
      {"more than was written", ack(R"({"highest_contiguous_seq":3,"receipt":"r"})"), "", "",
       "journal remote acknowledgement exceeds local sequence"},
      {"zero, with other keys", ack(R"({"highest_contiguous_seq":0,"receipt":"r","note":1})"), "pending", "", ""},
      {"exactly the cap", {{"oversize_bytes", 65536}, {"chunked", true}}, "", "", "transcript_sync_ack_invalid"},
      {"one byte over the cap",
       {{"oversize_bytes", 65537}, {"chunked", true}},
       "",
       "",
       "transcript_sync_response_too_large"},
      {"a declared length over the cap", {{"oversize_bytes", 65537}}, "", "", "transcript_sync_response_too_large"},
  };
  // Keeps sessions[i] in range when a case is added without a session for it.
  ASSERT_EQ(sessions.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string& session = sessions[i];
    SCOPED_TRACE(c.name);
    // Two events make 2 the highest sequence written, which is why an acknowledgement of 3 is
    // refused in the table above.
    journaled(session, 2);
    Json f = c.fault;
    f["path"] = events_path(session);
    // Used up by the first request, so the follow-up upload at the end of the loop gets the
    // server's normal answer.
    f["times"] = 1;
    fault(f);
    forget_requests();
    auto answer = upload(session);
    // Exactly one request: the call does not retry by itself, and a followed redirect would show
    // up as a second one.
    EXPECT_EQ(requests().size(), 1u);
    const std::string unchanged = "0|0|NULL";
    const std::string row = c.outbox_row.empty() ? unchanged : retry(session, c.outbox_row.c_str());
    EXPECT_EQ(outbox(session), (std::vector<std::string>{row, row}));
    if (!c.error.empty()) {
      ASSERT_FALSE(answer) << answer->sync_state;
      EXPECT_EQ(answer.error().text, c.error);
      // A reply that ends in an error must leave the session as it was, with no new state and no
      // acknowledgement recorded.
      EXPECT_EQ(session_column(session.c_str(), "sync_state || '|' || highest_remote_ack_seq"), "pending|0");
      continue;
    }
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->sync_state, c.sync_state);
    EXPECT_EQ(session_column(session.c_str(), "sync_state"), c.sync_state);
    // Only rows that were not backed off can be sent again here, since the clock stands still
    // between the two calls.
    if (c.outbox_row.empty()) {
      // A refused upload does not block the next one: the rows are still due.
      auto next = upload(session);
      ASSERT_TRUE(next) << next.error().text;
      EXPECT_EQ(next->sync_state, "safe");
    }
  }
}

TEST_F(TranscriptSyncTest, ConsecutiveFailuresDoubleTheWaitUpToItsCeiling) {
  journaled(kSessionA, 1);
  fault({{"path", events_path(kSessionA)}, {"status", 503}});
  // The wait starts at 10 seconds and doubles for each attempt. The sixth would be 320000, so it
  // is held at 300000, and so is the seventh.
  const std::vector<std::int64_t> waits = {10000, 20000, 40000, 80000, 160000, 300000, 300000};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i) + 1;
    auto answer = upload(kSessionA);
    ASSERT_TRUE(answer) << answer.error().text;
    // The jitter comes on top of the ceiling, so the longest wait is 304999 ms. It is derived from
    // the session and the attempt number, not drawn at random, which is what makes the exact time
    // predictable.
    const std::int64_t next = now_ + waits[i] + static_cast<std::int64_t>(sync::retry_hash(kSessionA, n) % 5000);
    EXPECT_EQ(outbox(kSessionA), (std::vector<std::string>{std::to_string(n) + "|" + std::to_string(next) + "|503"}));
    // Not due before that time: no request.
    now_ = next - 1;
    forget_requests();
    ASSERT_TRUE(upload(kSessionA));
    EXPECT_TRUE(requests().empty());
    now_ = next;
  }
  // The published FNV-1a constants give the nil UUID's first jitter.
  EXPECT_EQ(sync::retry_delay_ms(kNilSession, 1), 10000 + 4768);
}

TEST_F(TranscriptSyncTest, ARefusedUploadAndDeletionAreSentAgainAfterTheClockWasSetBack) {
  journaled(kSessionA, 2);
  // This session has no events, so its deletion is the only thing it has to send.
  create(kSessionB);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionB, 5000));
  fault({{"path", events_path(kSessionA)}, {"status", 503}, {"times", 1}});
  ASSERT_TRUE(upload(kSessionA));
  fault({{"path", "/api/v1/transcript-sessions/" + std::string(kSessionB)}, {"status", 500}, {"times", 1}});
  ASSERT_TRUE(delete_remote());
  const std::string pushed_back = "1|" + std::to_string(kNow + sync::retry_delay_ms(kSessionA, 1)) + "|503";
  ASSERT_EQ(outbox(kSessionA), (std::vector<std::string>{pushed_back, pushed_back}));
  ASSERT_EQ(raw().one("SELECT attempt_count || '|' || next_attempt_at FROM transcript_deletion_outbox"),
            "1|" + std::to_string(kNow + sync::retry_delay_ms(kSessionB, 1)));

  // The clock is set back an hour: both are sent on the next calls, not an
  // hour and ten seconds later.
  now_ = kNow - 3'600'000;
  forget_requests();
  auto uploaded = upload(kSessionA);
  ASSERT_TRUE(uploaded) << uploaded.error().text;
  EXPECT_EQ(uploaded->sync_state, "safe");
  EXPECT_EQ(remote_seqs(kSessionA), (std::vector<std::int64_t>{1, 2}));
  auto deleted = delete_remote();
  ASSERT_TRUE(deleted) << deleted.error().text;
  ASSERT_EQ(deleted->size(), 1u);
  EXPECT_EQ((*deleted)[0].deletion_state, "deleted");
  // One upload and one deletion; neither needed a second try.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(TranscriptSyncTest, ATimeOutIsATransportFailure) {
  // Far below the 5000 ms the server is told to wait, so the client gives up first. No status ever
  // arrives, hence the NULL in the row, just as for a dropped connection.
  timeout_ = std::chrono::milliseconds(300);
  journaled(kSessionA, 1);
  fault({{"path", events_path(kSessionA)}, {"delay_ms", 5000}, {"times", 1}});
  auto answer = upload(kSessionA);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->sync_state, "pending");
  EXPECT_EQ(outbox(kSessionA),
            (std::vector<std::string>{"1|" + std::to_string(kNow + sync::retry_delay_ms(kSessionA, 1)) + "|NULL"}));
}

TEST_F(TranscriptSyncTest, NoRequestWithoutSomethingDueACredentialOrTheTrustedOrigin) {
  journaled(kSessionA, 2);
  create(kSessionB);
  forget_requests();

  // Nothing journaled: the status as it is.
  auto empty = upload(kSessionB);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ(empty->sync_state, "pending");

  // "localhost" may well reach the same server, but the saved setting says 127.0.0.1. The address
  // has to match the setting, not merely lead to the same place, before the token is sent to it.
  EXPECT_EQ(sync::sync_transcript_session(store(), context(), "http://localhost:" + std::to_string(server_->port()),
                                          kSessionA)
                .error()
                .text,
            "Murla 服务地址与本机配置不一致");
  // A malformed id and a well-formed but unknown one give different errors, both before any
  // request.
  EXPECT_EQ(upload("not-a-uuid").error().text, "journal_session_invalid");
  EXPECT_EQ(upload(kSessionC).error().text, "journal_session_not_found");

  ASSERT_TRUE(commands::keychain::delete_workspace_token(keys_));
  EXPECT_EQ(upload(kSessionA).error().text, "团队访问令牌未配置");
  EXPECT_TRUE(requests().empty()) << requests().dump();

  // A session whose deletion has begun is never uploaded again.
  ASSERT_TRUE(commands::keychain::set_workspace_token(keys_, token_));
  // Written straight to the table so that the outbox rows stay in place. With events still due,
  // the session's state alone has to stop the upload, and the call then returns the status instead
  // of an error.
  raw().exec(std::string("UPDATE input_sessions SET state = 'deleting', deletion_state = "
                         "'local_deleted_cloud_pending' WHERE session_id = '") +
             kSessionA + "'");
  auto deleting = upload(kSessionA);
  ASSERT_TRUE(deleting) << deleting.error().text;
  EXPECT_EQ(deleting->deletion_state, "local_deleted_cloud_pending");
  EXPECT_TRUE(requests().empty()) << requests().dump();
}

TEST_F(TranscriptSyncTest, EventsThatDoNotDecryptAreNeverSent) {
  journaled(kSessionA, 2);
  // The event type takes part in decryption, so changing it while leaving the ciphertext alone
  // makes event 2 unreadable. Event 1 would still decrypt, yet it is not sent either: one bad
  // event holds back the batch.
  raw().exec("UPDATE input_journal_events SET event_type = 'asr_final' WHERE event_seq = 2");
  forget_requests();
  EXPECT_EQ(upload(kSessionA).error().text, "transcript_event_decrypt_failed");
  ASSERT_TRUE(journal_crypto::delete_session_key(keys_, kSessionA));
  EXPECT_EQ(upload(kSessionA).error().text, "journal_keychain_read:-25300");
  EXPECT_TRUE(requests().empty());
  // Both rows stay queued, since failing to decrypt must not drop events that never reached the
  // workspace.
  EXPECT_EQ(outbox(kSessionA).size(), 2u);
}

TEST_F(TranscriptSyncTest, PermanentDeletionRemovesTheSessionFromTheWorkspace) {
  // A on the workspace, B never reached it (404), C answered 500.
  journaled(kSessionA, 3);
  ASSERT_TRUE(upload(kSessionA));
  ASSERT_EQ(remote_seqs(kSessionA).size(), 3u);
  for (const char* session : {kSessionA, kSessionB, kSessionC}) {
    // journaled() has already created A. The comparison goes through string_view because two plain
    // char pointers would be compared by address.
    if (std::string_view(session) != kSessionA) create(session);
    ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, session, 5000));
  }
  fault({{"path", "/api/v1/transcript-sessions/" + std::string(kSessionC)}, {"status", 500}, {"times", 1}});
  forget_requests();
  auto done = delete_remote();
  ASSERT_TRUE(done) << done.error().text;
  // Due rows in session id order (all were due at once).
  ASSERT_EQ(done->size(), 3u);
  EXPECT_EQ((*done)[0].session_id, kSessionA);
  EXPECT_EQ((*done)[1].session_id, kSessionB);
  EXPECT_EQ((*done)[2].session_id, kSessionC);
  // B ends exactly like A: a 404 to a deletion means there is nothing left to remove, so it counts
  // as done.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ((*done)[i].state + "|" + (*done)[i].deletion_state + "|" + (*done)[i].sync_state, "deleted|deleted|safe");
  }
  EXPECT_EQ((*done)[2].deletion_state, "local_deleted_cloud_pending");
  // Needs no WHERE clause, because the rows of A and B are gone once their deletions are confirmed
  // and just C's is left.
  EXPECT_EQ(raw().one("SELECT attempt_count || '|' || next_attempt_at FROM transcript_deletion_outbox"),
            "1|" + std::to_string(kNow + sync::retry_delay_ms(kSessionC, 1)));
  // The workspace keeps a record that the session was deleted, with its events emptied, instead of
  // forgetting the id.
  EXPECT_EQ(remote(kSessionA), (Json{{"events", Json::array()}, {"state", "deleted"}}));
  for (const Json& r : requests()) {
    EXPECT_EQ(r["method"], "DELETE");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer sha256:" + server::sha256_hex(token_));
    EXPECT_EQ(r["headers"]["cache-control"], "no-store");
  }

  // Nothing due until the backoff has passed: no request.
  forget_requests();
  auto waiting = delete_remote();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->empty());
  // Moves the clock exactly to the stored time, which is enough for the row to be due.
  now_ += sync::retry_delay_ms(kSessionC, 1);
  auto retried = delete_remote();
  ASSERT_TRUE(retried) << retried.error().text;
  ASSERT_EQ(retried->size(), 1u);
  EXPECT_EQ((*retried)[0].deletion_state, "deleted");
  EXPECT_EQ(raw().one("SELECT count(*) FROM transcript_deletion_outbox"), "0");
}

TEST_F(TranscriptSyncTest, AnUnconfirmedDeletionStopsTheCallAfterTheRowsBefore) {
  create(kSessionA);
  create(kSessionB);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionB, 5000));
  // A 200 alone does not confirm a deletion; the body must say so as well. B sorts after A, so A's
  // deletion goes through before this answer is met.
  fault({{"path", "/api/v1/transcript-sessions/" + std::string(kSessionB)},
         {"status", 200},
         {"body", R"({"state":"pending"})"}});
  EXPECT_EQ(delete_remote().error().text, "transcript_sync_deletion_receipt_invalid");
  EXPECT_EQ(session_column(kSessionA, "deletion_state"), "deleted");
  EXPECT_EQ(session_column(kSessionB, "deletion_state"), "local_deleted_cloud_pending");
  // A's row is gone although the call returned an error, so each confirmed deletion is stored as
  // it happens. B's count stays at 0: an invalid receipt is not counted as a failed attempt,
  // unlike a 500.
  EXPECT_EQ(raw().one("SELECT session_id || '|' || attempt_count FROM transcript_deletion_outbox"),
            std::string(kSessionB) + "|0");
}

TEST_F(TranscriptSyncTest, DeletionsLookAtNothingWhenNoneIsDue) {
  ASSERT_TRUE(commands::keychain::delete_workspace_token(keys_));
  // Neither the missing token nor the unusable URL matters, because the search for due rows comes
  // first. Once a deletion is due below, the same missing token is an error.
  auto none = sync::sync_pending_transcript_deletions(store(), context(), "not a url");
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_TRUE(none->empty());

  create(kSessionA);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  forget_requests();
  EXPECT_EQ(delete_remote().error().text, "团队访问令牌未配置");
  EXPECT_TRUE(requests().empty());
}

TEST_F(TranscriptSyncTest, ARefusedUploadDuringADeletionDoesNotOverwriteItsState) {
  journaled(kSessionA, 1);
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionA, 5000));
  // Plays the part of an upload reply that arrives after the deletion was requested. The write
  // succeeds but leaves the state as it was, so a late 401 cannot disturb the deletion.
  auto status = store().journal_set_sync_state(kSessionA, "auth_required", kNow);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->sync_state, "pending");
}

// Dictation while the workspace is down, then Murla and the workspace start
// again: every journaled event reaches the workspace once, in order.
TEST_F(TranscriptSyncTest, EventsJournaledWhileTheWorkspaceWasDownArriveOnceInOrder) {
  journaled(kSessionA, 3);
  server_->stop();
  // Down, and staying down: with tests running side by side, a port left
  // free could be taken by another test's server, whose answer (it does not
  // know the token) is not a transport failure.
  const UniqueFd down_port = hold_refusing_port(server_->port());
  ASSERT_TRUE(down_port.valid());
  auto down = upload(kSessionA);
  ASSERT_TRUE(down) << down.error().text;
  // Checks the attempt count alone; the exact time is covered once the second failure has set it.
  EXPECT_EQ(outbox(kSessionA).front().substr(0, 2), "1|");
  // Later revisions are due at once; the next failure pushes all rows back.
  now_ += 1000;
  journaled(kSessionA, 2, 4);
  ASSERT_TRUE(journal::finalize_session(store(), {kSessionA, kNow + 2000, 2000}));
  ASSERT_TRUE(upload(kSessionA));
  // Every row now waits for the same time, the second failure's.
  const std::string next = std::to_string(kNow + 1000 + sync::retry_delay_ms(kSessionA, 2));
  EXPECT_EQ(outbox(kSessionA),
            (std::vector<std::string>{"2|" + next + "|NULL", "2|" + next + "|NULL", "2|" + next + "|NULL",
                                      "1|" + next + "|NULL", "1|" + next + "|NULL"}));

  // Restart: a new store on the same file, the workspace on its old data.
  store_.reset();
  store_ = open_or_fail(db_path_);
  ASSERT_TRUE(store_);
  start_server();
  auto pending = sync::list_pending_transcript_uploads(store());
  ASSERT_TRUE(pending) << pending.error().text;
  EXPECT_EQ(pending.value(), (std::vector<std::string>{kSessionA}));
  // Ten minutes exceeds the longest possible wait, so all five rows are due.
  now_ += std::int64_t{10} * 60 * 1000;
  // The first call can send everything; the other two are there to show that repeated calls send
  // nothing twice, which the list of sent sequences below confirms.
  for (int call = 0; call < 3; ++call) {
    auto status = upload(kSessionA);
    ASSERT_TRUE(status) << status.error().text;
  }
  EXPECT_EQ(session_column(kSessionA, "sync_state || '|' || highest_remote_ack_seq"), "safe|5");
  EXPECT_TRUE(sync::list_pending_transcript_uploads(store())->empty());

  std::vector<std::int64_t> sent;
  // The log belongs to the restarted server, and the attempts made while it was down reached no
  // server, so it shows exactly what was delivered.
  for (const Json& r : requests()) {
    const Json batch = Json::parse(r["body"].get<std::string>());
    for (const Json& e : batch["events"]) sent.push_back(e["event_seq"]);
  }
  EXPECT_EQ(sent, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  const Json kept = remote(kSessionA)["events"];
  ASSERT_EQ(kept.size(), 5u);
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i]["text"], "words " + std::to_string(i + 1));
}

TEST_F(TranscriptSyncTest, PendingUploadsListRetainedSessionsWithRowsOnly) {
  journaled(kSessionB, 1);
  journaled(kSessionA, 1);
  create(kSessionC);
  // Leaves one session for each situation: A has been uploaded and has no rows left, C never had
  // an event, and B alone still waits.
  ASSERT_TRUE(upload(kSessionA));
  auto listed = sync::list_pending_transcript_uploads(store());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed.value(), (std::vector<std::string>{kSessionB}));
  // Asking for deletion takes B off the upload list at once, before the workspace has heard of it.
  ASSERT_TRUE(journal::request_permanent_deletion(store(), keys_, kSessionB, 5000));
  EXPECT_TRUE(sync::list_pending_transcript_uploads(store())->empty());
}

}  // namespace
}  // namespace murla::testing
