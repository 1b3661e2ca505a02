// The streaming recognition WebSocket against a real server process, with the
// scripted recogniser and with PocketSphinx on speech made by Festival.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "base/base64.h"
#include "server/recognizer.h"
#include "tests/server/server_harness.h"

namespace murla::testing {
namespace {

// Each byte is one more than the one before and wraps past 255, so a seed of 254 gives 254, 255,
// 0, 1. Frames of different seeds differ at every position, which lets a test see that audio was
// swapped, lost or repeated.
std::vector<std::uint8_t> tone_frame(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

// Puts the frame number before the audio as eight bytes, highest first. Frame 61 becomes seven
// zero bytes and 0x3d, then the audio unchanged.
std::vector<std::uint8_t> sequenced(std::uint64_t seq, const std::vector<std::uint8_t>& pcm) {
  std::vector<std::uint8_t> out(8);
  // Filled from the last byte back, because each turn takes the lowest eight bits of what is left.
  // `seq` is this function's own copy, so the shifting does not reach the caller's loop counter.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq & 0xff);
    seq >>= 8;
  }
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

// A complete dictation start that a test changes through `extra`, so it spells out only the keys
// it is about.
Json start_message(const std::string& session, Json extra = Json::object()) {
  Json start{{"cmd", "start"},
             {"stream_protocol", "raw-pcm"},
             {"source", "live"},
             {"language", "en"},
             {"hotwords", Json::array()},
             {"system_prompt", ""},
             {"disable_ai", false},
             {"client_meta", Json{{"client_version", "0.0.77"}, {"platform", "macos"}, {"system_locale", "en_US"}}},
             {"app_context", Json{{"application_name", "Editor"}, {"app_id", "org.editor"}}},
             {"session_id", session}};
  // Assigned after the defaults, so a key in `extra` replaces the one above: `stream_protocol` set
  // to "sequenced-pcm-v1" takes the place of "raw-pcm". A key can be added or replaced this way
  // but not removed.
  for (const auto& [key, value] : extra.items()) start[key] = value;
  return start;
}

// Copies the messages of one type in the order they arrived. The tests rely on that order when
// they check that revision numbers and acknowledged ranges follow one another.
std::vector<Json> of_type(const std::vector<Json>& messages, const std::string& type) {
  std::vector<Json> out;
  // A message without a type counts as one with an empty type, so it is passed over rather than
  // ending the test with an exception.
  std::copy_if(messages.begin(), messages.end(), std::back_inserter(out),
               [&](const Json& m) { return m.value("type", "") == type; });
  return out;
}

// One server process and one enrolled member serve the whole suite. Scripts, faults and kept audio
// live in that server and outlast a test, so a test that depends on them sets or clears them
// itself before it opens a connection.
class ServerStreamTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. Only the member's token is kept: each
  // connection asks for its own ticket with it.
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    token_ = new std::string(server_->enroll());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete token_;
  }
  // A failed assertion here makes GoogleTest skip the test's body, so no test talks to a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server_->started()); }

  // Connects with a new ticket and takes the ready message off the stream, so the first message a
  // test reads answers something it sent. Failure is a null pointer, since an ASSERT needs a
  // function that returns void; each test checks the pointer before using it.
  std::unique_ptr<WsClient> open() {
    auto client = WsClient::connect(server_->port(), {"murla.v1", "murla-ticket." + server_->ticket(*token_)});
    if (!client) return nullptr;
    auto ready = client->read_json();
    if (!ready || ready->value("type", "") != "ready") return nullptr;
    return client;
  }
  // The assertion leaves this helper only, not the test that called it: after a refused script the
  // test is marked failed but runs on.
  void script(const Json& scripts) {
    ASSERT_EQ(server_->control("POST", "scripts", Json{{"scripts", scripts}}).status, 200);
  }

  static ServerProcess* server_;
  static std::string* token_;
};
ServerProcess* ServerStreamTest::server_ = nullptr;
std::string* ServerStreamTest::token_ = nullptr;

// The refusals come first, each with its own status, then one ticket is used twice.
TEST_F(ServerStreamTest, UpgradeNeedsTheProtocolAndAFreshTicketUsedOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> protocols;
    Headers headers;
    int status;
  };
  // The cases without the protocol and from a foreign page carry new, valid tickets, so 400 and
  // 403 can only come from the protocol and the origin. The unknown ticket has 48 characters and
  // the malformed one five, and both give 401.
  const std::vector<Case> refused = {
      {"without murla.v1", {"murla-ticket." + server_->ticket(*token_)}, {}, 400},
      {"without a ticket", {"murla.v1"}, {}, 401},
      {"an unknown ticket", {"murla.v1", "murla-ticket." + std::string(48, 'A')}, {}, 401},
      {"a malformed ticket", {"murla.v1", "murla-ticket.short"}, {}, 401},
      {"a foreign page",
       {"murla.v1", "murla-ticket." + server_->ticket(*token_)},
       {{"Origin", "https://evil.example"}},
       403},
  };
  for (const Case& c : refused) EXPECT_EQ(upgrade_status(server_->port(), c.protocols, c.headers), c.status) << c.name;

  // Kept in a variable because it is needed three times: to connect, to try again, and to search
  // the log for it. The second try comes while the first connection is still open, so it is the
  // upgrade that uses a ticket up, not the end of its connection.
  const std::string ticket = server_->ticket(*token_);
  auto client = WsClient::connect(server_->port(), {"murla.v1", "murla-ticket." + ticket});
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->negotiated_protocol(), "murla.v1");
  EXPECT_EQ(upgrade_status(server_->port(), {"murla.v1", "murla-ticket." + ticket}), 401) << "a ticket used before";
  // The request log keeps the ticket's digest only.
  const std::string requests = server_->control("GET", "requests").body;
  EXPECT_EQ(requests.find(ticket), std::string::npos);
  // Without this check the one above would also pass on an empty log.
  EXPECT_NE(requests.find("murla.v1, murla-ticket.sha256:"), std::string::npos);
  // The member is not shut out by the refusals before: the same token still gets a ticket that
  // works.
  EXPECT_EQ(upgrade_status(server_->port(), {"murla.v1", "murla-ticket." + server_->ticket(*token_)}), 101);
}

TEST_F(ServerStreamTest, ReadyAnnouncesTheCapabilities) {
  // Connects directly, because `open()` would read the ready message this test is about.
  auto client = WsClient::connect(server_->port(), {"murla.v1", "murla-ticket." + server_->ticket(*token_)});
  ASSERT_NE(client, nullptr);
  const auto ready = client->read_json();
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["type"], "ready");
  EXPECT_FALSE((*ready).value("connection_id", "").empty());
  // Each capability is announced twice, at the top level and under `capabilities`, and the two
  // must agree.
  for (const char* key : {"asr", "meeting_promotion_v1", "sequenced_audio_v1"}) {
    EXPECT_EQ((*ready)[key], true) << key;
    EXPECT_EQ((*ready)["capabilities"][key], true) << key;
  }
  // No language model is configured on this server.
  EXPECT_EQ((*ready)["llm"], false);
  EXPECT_EQ((*ready)["capabilities"]["llm"], false);
  // Three minutes, the same length as the `elapsed_ms` that the promotion test sends.
  EXPECT_EQ((*ready)["promotion_at_ms"], 180000);
  EXPECT_EQ((*ready)["reconnect_buffer_sec"], 30);
}

// The test reads between its two frames to keep the revisions apart, then checks what stop brings
// and that the server kept exactly the audio sent.
TEST_F(ServerStreamTest, DictationSendsRevisionsAndTheFinalOnlyAfterStop) {
  // The three spaces in the final tell the two texts apart: `asr_text` must keep them, while
  // `llm_text` has them reduced to one.
  script(Json::array({Json{{"revisions", Json::array({"please", "please send", "please send murla"})},
                           {"final", "please send   murla the report"}}}));
  // Clears what earlier tests left, so that the list of kept sessions further down holds this one
  // alone.
  server_->control("DELETE", "audio");
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(start_message("11111111-1111-4111-8111-111111111111", Json{{"hotwords", Json::array({"Murla"})}}));
  // Audio runs at 32000 bytes a second here, so 3200 bytes are 100 ms and the two frames make the
  // 0.2 s expected in the final.
  const auto first = tone_frame(3200, 1);
  const auto second = tone_frame(3200, 2);
  client->send_binary(first);
  // Read before the second frame is sent. Were both frames waiting at once, one decoding step
  // could take them together and send a single revision for the two.
  auto revision = client->read_json();
  ASSERT_TRUE(revision);
  EXPECT_EQ((*revision)["type"], "transcript");
  EXPECT_EQ((*revision)["text"], "please");
  EXPECT_EQ((*revision)["revision"], 1);
  EXPECT_EQ((*revision)["is_final"], false);
  client->send_binary(second);
  revision = client->read_json();
  ASSERT_TRUE(revision);
  EXPECT_EQ((*revision)["revision"], 2);
  // No final while recording.
  EXPECT_FALSE(client->read_json(std::chrono::milliseconds(300)));

  client->send_json(Json{{"cmd", "stop"}, {"session_id", "11111111-1111-4111-8111-111111111111"}});
  // The stop also brings out the hypothesis that was not yet due, so revision 3 comes before the
  // final. `read_until` returns the awaited message as the last element.
  const auto rest = client->read_until("final");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0]["revision"], 3);
  const Json& final = rest[1];
  EXPECT_EQ(final["asr_text"], "please send   murla the report");
  // The hotword gives "murla" its capital, and polishing adds the first capital and the full stop.
  EXPECT_EQ(final["llm_text"], "Please send Murla the report.");
  EXPECT_DOUBLE_EQ(final["duration_sec"].get<double>(), 0.2);
  EXPECT_EQ(final["asr_engine"], "scripted");
  EXPECT_TRUE(final["asr_ms"].is_number_integer());

  const Json audio = server_->control("GET", "audio").json()["sessions"];
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0]["session_id"], "11111111-1111-4111-8111-111111111111");
  // Both frames in the order sent. Their seeds differ, so exchanged frames would not compare
  // equal.
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(decode_base64_strict(audio[0]["pcm_base64"].get<std::string>()), expected);
}

// Hypotheses and messages are not one to one: several made in one step are sent as the newest
// alone, and one that repeats the last text is not sent.
TEST_F(ServerStreamTest, RevisionsCarryNewTextOnlyAndOneADecodingStepAtMost) {
  struct Case {
    const char* name;
    std::vector<std::string> revisions;  // the recogniser's partial hypotheses
    std::vector<std::size_t> frames;     // their due times, 3200 bytes apart
    std::size_t at_most;
    std::string last;
  };
  // In the first case 16000 bytes are 500 ms in one frame, enough to make all five hypotheses due,
  // yet one message may come. In the second, five hypotheses hold three different texts, so three
  // messages are the most.
  const std::vector<Case> cases = {
      {"one frame that makes five hypotheses", {"a", "a b", "a b c", "a b c d", "a b c d e"}, {16000}, 1, "a b c d e"},
      {"hypotheses that repeat the last one",
       {"one", "one", "one two", "one two", "one two three"},
       {3200, 3200, 3200, 3200, 3200},
       3,
       "one two three"},
  };
  for (const Case& c : cases) {
    script(Json::array({Json{{"revisions", c.revisions}, {"final", c.last}}}));
    auto client = open();
    ASSERT_NE(client, nullptr) << c.name;
    client->send_json(start_message("r-1"));
    // Sent without reading in between, so how many frames share a decoding step depends on timing.
    // That is why the count below has an upper bound and no exact value.
    for (std::size_t bytes : c.frames) client->send_binary(tone_frame(bytes, 4));
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "r-1"}});
    const auto messages = client->read_until("final");
    ASSERT_FALSE(messages.empty()) << c.name;
    const auto revisions = of_type(messages, "transcript");
    ASSERT_FALSE(revisions.empty()) << c.name;
    EXPECT_LE(revisions.size(), c.at_most) << c.name;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
      // The number counts messages sent, from 1 without gaps. A hypothesis that was skipped uses
      // up no number.
      EXPECT_EQ(revisions[i]["revision"], i + 1) << c.name;
      if (i > 0) {
        EXPECT_NE(revisions[i]["text"], revisions[i - 1]["text"]) << c.name;
      }
    }
    // Whatever was skipped on the way, the newest text must have been sent before the final.
    EXPECT_EQ(revisions.back()["text"], c.last) << c.name;
  }
}

// A script may space its revisions further apart, as a recogniser does while
// one speaks: with 200 ms between them, the second waits for more than 200 ms
// of audio.
TEST_F(ServerStreamTest, ScriptedRevisionsComeAtTheScriptsPace) {
  // Traced at 100 ms a frame: the first frame brings "we", the second reaches 200 ms and brings
  // nothing, the third reaches 300 ms and brings "we spoke".
  script(Json::array(
      {Json{{"revisions", Json::array({"we", "we spoke"})}, {"final", "We spoke."}, {"revision_ms", 200}}}));
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(start_message("77777777-7777-4777-8777-777777777777"));
  client->send_binary(tone_frame(3200, 1));
  auto revision = client->read_json();
  ASSERT_TRUE(revision);
  EXPECT_EQ((*revision)["text"], "we");
  client->send_binary(tone_frame(3200, 2));
  EXPECT_FALSE(client->read_json(std::chrono::milliseconds(300))) << "200 ms of audio is not more than 200 ms";
  // Numbered 2 although two frames have passed since the first revision: a frame that yields no
  // text does not advance the revision.
  client->send_binary(tone_frame(3200, 3));
  revision = client->read_json();
  ASSERT_TRUE(revision);
  EXPECT_EQ((*revision)["text"], "we spoke");
  EXPECT_EQ((*revision)["revision"], 2);
}

// Each case plays one script to its last message and checks one field there. The dropped
// connection stands apart below, because it has no last message to check.
TEST_F(ServerStreamTest, SessionEndingsFollowTheScript) {
  struct Case {
    const char* name;
    Json script;
    Json start_extra;
    const char* last_type;
    // The field of the last message that tells the endings apart, and the text expected in it.
    std::string field;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"no polishing asked", Json{{"final", "raw text"}}, Json{{"disable_ai", true}}, "final", "llm_text", ""},
      {"recogniser error", Json{{"error", "asr backend failed"}}, Json::object(), "error", "message",
       "asr backend failed"},
      {"delayed final", Json{{"final", "late"}, {"delay_ms", 200}}, Json::object(), "final", "asr_text", "late"},
  };
  for (const Case& c : cases) {
    script(Json::array({c.script}));
    // A new connection for each case, opened after its script is set, so an ending that closes or
    // spoils a session does not touch the next case.
    auto client = open();
    ASSERT_NE(client, nullptr) << c.name;
    client->send_json(start_message("s-" + std::string(c.name), c.start_extra));
    client->send_binary(tone_frame(640, 3));
    client->send_json(Json{{"cmd", "stop"}, {"session_id", "s-" + std::string(c.name)}});
    const auto messages = client->read_until(c.last_type);
    ASSERT_FALSE(messages.empty()) << c.name;
    // The fallback "?" differs from every expected value. A missing `llm_text` therefore fails the
    // first case, where an empty fallback would pass as the empty text it expects.
    EXPECT_EQ(messages.back().value(c.field, "?"), c.value) << c.name;
  }
  // A dropped connection instead of the final.
  script(Json::array({Json{{"final", "never"}, {"drop_before_final", true}}}));
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(start_message("s-drop"));
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "s-drop"}});
  EXPECT_FALSE(client->read_json());
  // An empty read may also mean that the wait ran out. This tells a closed connection from a
  // silent one.
  EXPECT_TRUE(client->closed_by_server());
}

// All cases go over one connection, and a whole session follows on it, which shows that the errors
// left it usable.
TEST_F(ServerStreamTest, BadCommandsAreAnsweredWithErrorsAndTheConnectionStays) {
  script(Json::array({Json{{"final", "ok"}}}));
  auto client = open();
  ASSERT_NE(client, nullptr);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "invalid command: not a JSON object"},
      {R"({"type":"start"})", "invalid command: cmd is missing"},
      {R"({"cmd":"rewind"})", "unknown command: rewind"},
      {R"({"cmd":"stop","session_id":"x"})", "no session is running"},
      {R"({"cmd":"start"})", "invalid start: session_id is required"},
  };
  // Each answer is read before the next command goes out, which ties every message to the command
  // that caused it.
  for (const auto& [sent, expected] : cases) {
    client->send_text(sent);
    const auto reply = client->read_json();
    ASSERT_TRUE(reply) << sent;
    EXPECT_EQ((*reply)["type"], "error") << sent;
    EXPECT_EQ((*reply)["message"], expected) << sent;
  }
  // The failed start just before has begun no session, so audio is still refused. If no answer
  // comes, `value_or` gives a null value whose "message" is null, and the check fails without
  // reading an empty optional.
  client->send_binary(tone_frame(320, 0));
  EXPECT_EQ(client->read_json().value_or(Json())["message"], "audio received before start");
  client->send_json(start_message("after-errors"));
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "after-errors"}});
  EXPECT_FALSE(client->read_until("final").empty());
}

TEST_F(ServerStreamTest, FaultsOnTheStreamingPathRefuseOrDropTheConnection) {
  server_->control(
      "POST", "faults",
      Json{{"faults", Json::array({Json{{"path", "/api/v1/transcription/stream"}, {"status", 503}, {"times", 1}}})}});
  // The ticket is new and valid, so the 503 comes from the fault alone.
  EXPECT_EQ(upgrade_status(server_->port(), {"murla.v1", "murla-ticket." + server_->ticket(*token_)}), 503);
  server_->control(
      "POST", "faults",
      Json{{"faults",
            Json::array({Json{{"path", "/api/v1/transcription/stream"}, {"drop_after_ready", true}, {"times", 1}}})}});
  // Connects directly rather than through `open()`, so that the ready message and the drop after
  // it are both seen here.
  auto client = WsClient::connect(server_->port(), {"murla.v1", "murla-ticket." + server_->ticket(*token_)});
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->read_json().value_or(Json())["type"], "ready");
  EXPECT_FALSE(client->read_json());
  EXPECT_TRUE(client->closed_by_server());
}

// A meeting is followed through start, pause, reconnect, stop and one command too many. Frame
// numbers and offsets run on across the two connections, so the figures of the second part derive
// from those of the first.
TEST_F(ServerStreamTest, MeetingSegmentsAreAcknowledgedOverContiguousRangesAndReconnect) {
  // The segment's final takes a while to decode: the events after it wait for it.
  script(Json::array({Json{{"revisions", Json::array({"we agreed", "we agreed on friday"})},
                           {"final", "we agreed on friday"},
                           {"decode_ms", 400}}}));
  const std::string meeting = "22222222-2222-4222-8222-222222222222";
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(Json{{"cmd", "meeting_start_segment"},
                         {"meeting_id", meeting},
                         {"segment_index", 3},
                         {"start_offset_ms", 125400},
                         {"first_frame_seq", 41}});
  const auto accepted = client->read_json();
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["type"], "meeting_start_accepted");
  EXPECT_EQ((*accepted)["meeting_id"], meeting);
  EXPECT_EQ((*accepted)["segment_index"], 3);
  // The identifier is built from the meeting's and the index, so it can be worked out on both
  // sides.
  EXPECT_EQ((*accepted)["segment_id"], meeting + "-segment-3");
  EXPECT_EQ((*accepted)["first_frame_seq"], 41);
  EXPECT_EQ((*accepted)["start_offset_ms"], 125400);
  // Comes after the acceptance and before any audio is sent. Reading it here keeps it out of the
  // messages collected up to the pause.
  EXPECT_EQ(client->read_json().value_or(Json())["type"], "meeting_segment_started");

  // Frames 41..60 of 100 ms each, frame 45 sent twice.
  for (std::uint64_t seq = 41; seq <= 60; ++seq) {
    client->send_binary(sequenced(seq, tone_frame(3200, static_cast<std::uint8_t>(seq))));
    // The repeat follows its original directly. It must add neither an acknowledgement nor audio:
    // counted twice, it would move the segment's end 100 ms further.
    if (seq == 45) client->send_binary(sequenced(45, tone_frame(3200, 45)));
  }
  client->send_json(Json{{"cmd", "meeting_pause"}, {"meeting_id", meeting}});
  // Everything up to the paused state is collected, so the checks on the acknowledgements and the
  // final also show that these come before the pause is reported.
  const auto messages = client->read_until("meeting_state");
  ASSERT_FALSE(messages.empty());
  // The first frame not yet acknowledged. Each range must begin exactly there and moves it past
  // its own end: ranges of 41 to 50 and 51 to 60 would take it to 51 and then to 61. How many
  // ranges come is left open.
  std::int64_t next = 41;
  for (const Json& ack : of_type(messages, "meeting_audio_ack")) {
    EXPECT_EQ(ack["first_frame_seq"], next);
    // Rules out an empty range, which would otherwise leave or move `next` back unnoticed.
    EXPECT_GE(ack["last_frame_seq"].get<std::int64_t>(), next);
    EXPECT_EQ(ack["segment_index"], 3);
    next = ack["last_frame_seq"].get<std::int64_t>() + 1;
  }
  EXPECT_EQ(next, 61) << "every frame acknowledged once, without gaps";
  const auto transcripts = of_type(messages, "meeting_segment_transcript");
  ASSERT_FALSE(transcripts.empty());
  // Frames that reach one decoding step together give one revision.
  EXPECT_EQ(transcripts.back()["draft_text"], "we agreed on friday");
  EXPECT_EQ(transcripts[0]["start_offset_ms"], 125400);
  const auto finals = of_type(messages, "meeting_segment_final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0]["stable_text"], "we agreed on friday");
  // Twenty frames of 100 ms after the segment's start: 125400 + 2000 = 127400.
  EXPECT_EQ(finals[0]["end_offset_ms"], 125400 + 2000);
  EXPECT_EQ(messages.back()["state"], "paused");
  // Destroyed here and not at the end of the test, so that the reconnect does not run beside the
  // first client.
  client.reset();

  // The meeting goes on over a new connection from the last acknowledged frame.
  auto again = open();
  ASSERT_NE(again, nullptr);
  // The client names the last frame it saw acknowledged, and the server repeats it in its answer.
  // The next segment takes index 4, after the 3 of the first.
  again->send_json(Json{
      {"cmd", "meeting_reconnect"}, {"meeting_id", meeting}, {"last_acked_frame_seq", 60}, {"next_segment_index", 4}});
  const auto reconnected = again->read_json();
  ASSERT_TRUE(reconnected);
  EXPECT_EQ((*reconnected)["type"], "meeting_reconnect_accepted");
  EXPECT_EQ((*reconnected)["last_frame_seq"], 60);
  const auto started = again->read_json();
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["type"], "meeting_segment_started");
  EXPECT_EQ((*started)["segment_index"], 4);
  // The new segment starts where the last one ended, at 127400, although the connection in between
  // was a different one.
  EXPECT_EQ((*started)["start_offset_ms"], 127400);
  again->send_binary(sequenced(61, tone_frame(3200, 61)));
  again->send_json(Json{{"cmd", "meeting_stop"}, {"meeting_id", meeting}});
  const auto ending = again->read_until("meeting_state");
  ASSERT_FALSE(ending.empty());
  EXPECT_EQ(ending.back()["state"], "ended");
  const auto last_acks = of_type(ending, "meeting_audio_ack");
  // One frame is far less than a second of audio, but the stop still acknowledges it, as a range
  // that starts and ends at 61.
  ASSERT_EQ(last_acks.size(), 1u);
  EXPECT_EQ(last_acks[0]["first_frame_seq"], 61);
  EXPECT_EQ(last_acks[0]["last_frame_seq"], 61);

  // Commands for a meeting that is not running answer a meeting error.
  again->send_json(Json{{"cmd", "meeting_pause"}, {"meeting_id", meeting}});
  const auto error = again->read_json();
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["type"], "meeting_error");
  EXPECT_EQ((*error)["code"], "meeting_not_active");
}

// The server takes more frames than it confirms before the drop. The client must be able to send
// the unconfirmed ones again without a gap or a wrong offset.
TEST_F(ServerStreamTest, ADroppedMeetingConnectionLeavesTheOpenRangeUnacknowledgedForTheReconnect) {
  script(Json::array({Json{{"final", "first part"}}, Json{{"final", "second part"}}}));
  const std::string meeting = "55555555-5555-4555-8555-555555555555";
  const Json drop{{"path", "/api/v1/transcription/stream"}, {"drop_after_meeting_frames", 15}, {"times", 1}};
  // Checked because the whole test rests on the fault: without it the connection would stay up and
  // the reads below would only run out of time.
  ASSERT_EQ(server_->control("POST", "faults", Json{{"faults", Json::array({drop})}}).status, 200);
  auto client = open();
  ASSERT_NE(client, nullptr);
  client->send_json(Json{{"cmd", "meeting_start_segment"},
                         {"meeting_id", meeting},
                         {"segment_index", 1},
                         {"start_offset_ms", 5000},
                         {"first_frame_seq", 1}});
  // 100 ms frames: the first ten fill one acknowledged second, the next five
  // are taken but never confirmed before the connection goes.
  for (std::uint64_t seq = 1; seq <= 20; ++seq) client->send_binary(sequenced(seq, tone_frame(3200, 0)));
  // Filled until a read brings nothing, which may be the close or five seconds of silence. The
  // check after the loop tells which.
  std::vector<Json> before;
  while (auto message = client->read_json(std::chrono::seconds(5))) before.push_back(*message);
  EXPECT_TRUE(client->closed_by_server());
  const auto acks = of_type(before, "meeting_audio_ack");
  // One range of ten frames. Frames 11 to 15 were taken too, but with no acknowledgement the
  // client has to treat them as lost.
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0]["first_frame_seq"], 1);
  EXPECT_EQ(acks[0]["last_frame_seq"], 10);
  // The drop ends the segment without its text, unlike the pause in the test above.
  EXPECT_TRUE(of_type(before, "meeting_segment_final").empty());

  // The fault was for one connection: the reconnect is served and takes the
  // unconfirmed frames again as new ones.
  auto again = open();
  ASSERT_NE(again, nullptr);
  again->send_json(Json{
      {"cmd", "meeting_reconnect"}, {"meeting_id", meeting}, {"last_acked_frame_seq", 10}, {"next_segment_index", 2}});
  const auto accepted = again->read_json();
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["type"], "meeting_reconnect_accepted");
  EXPECT_EQ((*accepted)["last_frame_seq"], 10);
  const auto started = again->read_json();
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["segment_index"], 2);
  // 5000 + 10 × 100 = 6000. Counting the five unconfirmed frames as well would give 6500, and
  // sending them again would then shift all later audio by half a second.
  EXPECT_EQ((*started)["start_offset_ms"], 6000) << "the offset counts acknowledged audio only";
  // Frames 11 to 15 go a second time here. They must be acknowledged like the rest, or the walk
  // below would find a gap at its start.
  for (std::uint64_t seq = 11; seq <= 30; ++seq) again->send_binary(sequenced(seq, tone_frame(3200, 0)));
  again->send_json(Json{{"cmd", "meeting_stop"}, {"meeting_id", meeting}});
  const auto ending = again->read_until("meeting_state");
  ASSERT_FALSE(ending.empty());
  EXPECT_EQ(ending.back()["state"], "ended");
  std::int64_t next = 11;
  for (const Json& ack : of_type(ending, "meeting_audio_ack")) {
    EXPECT_EQ(ack["first_frame_seq"], next);
    next = ack["last_frame_seq"].get<std::int64_t>() + 1;
  }
  EXPECT_EQ(next, 31);
  EXPECT_FALSE(again->closed_by_server());
}

// The dictation carries frame numbers so that the answer can name the exact frame at which it
// becomes a meeting.
TEST_F(ServerStreamTest, SequencedDictationIsPromotedToAMeetingAfterItsLastFrame) {
  script(Json::array({Json{{"final", "long dictation"}}}));
  auto client = open();
  ASSERT_NE(client, nullptr);
  // The sequenced protocol replaces the default raw one, which has no number before each frame.
  client->send_json(
      start_message("33333333-3333-4333-8333-333333333333", Json{{"stream_protocol", "sequenced-pcm-v1"}}));
  for (std::uint64_t seq = 1; seq <= 5; ++seq) client->send_binary(sequenced(seq, tone_frame(320, 0)));
  client->send_json(Json{{"cmd", "promote_to_meeting"},
                         {"input_session_id", "33333333-3333-4333-8333-333333333333"},
                         {"meeting_id", "44444444-4444-4444-8444-444444444444"},
                         {"elapsed_ms", 180000}});
  const auto messages = client->read_until("meeting_promotion_accepted");
  ASSERT_FALSE(messages.empty());
  const Json& accepted = messages.back();
  EXPECT_EQ(accepted["boundary_frame_seq"], 5) << "the last frame of the dictation";
  // The dictation itself becomes segment 0 of the new meeting, named after the meeting and not
  // after the dictation's session.
  EXPECT_EQ(accepted["segment_id"], "44444444-4444-4444-8444-444444444444-segment-0");
  // Taken from the `elapsed_ms` of the command, 180000 ms. The five frames sent hold only 50 ms of
  // audio.
  EXPECT_DOUBLE_EQ(accepted["duration_sec"].get<double>(), 180.0);
}

// Calls the function directly, without a server. It shares no fixture with the stream tests, so it
// runs whether or not a server can start.
TEST(PolishTextTest, CleansUpDeterministically) {
  struct Case {
    const char* raw;
    std::vector<std::string> hotwords;
    const char* polished;
  };
  // The outer spaces go, the first letter becomes a capital, and a full stop is added unless
  // closing punctuation is there, in Chinese its own "。". Hotwords match whole words whatever
  // their case, so "murlas" is no match for "Murla" and gets a capital only as the first word. An
  // empty text stays empty.
  const std::vector<Case> cases = {
      {"hello world", {}, "Hello world."},
      {"  is it done ", {}, "Is it done."},
      {"really!", {}, "Really!"},
      {"明天下午开会", {}, "明天下午开会。"},
      {"好的。", {}, "好的。"},
      {"ship murla 2", {"Murla"}, "Ship Murla 2."},
      {"ask the murla team about kubernetes", {"Murla", "Kubernetes"}, "Ask the Murla team about Kubernetes."},
      {"murlas are not murla", {"Murla"}, "Murlas are not Murla."},
      {"", {"Murla"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(server::polish_text(c.raw, c.hotwords), c.polished) << c.raw;
}

// The real engine is checked loosely where its hearing may vary, in words and revisions, and
// closely where it may not, in the duration.
TEST(PocketSphinxStreamTest, TranscribesSpokenEnglishIntoRevisionsAndAFinal) {
  TempDir folder;
  const auto pcm = spoken_pcm("hello world this is a test", folder.path());
  // More than one second of audio. Stopping here names the missing speech tools as the cause,
  // instead of leaving it to a failed recognition later.
  ASSERT_GT(pcm.size(), 32000u) << "Festival's text2wave and sox make the test speech";
  // Its own server, because the recogniser is chosen at the start and the suite's shared server
  // runs the scripted one.
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx"});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(client->read_json().value_or(Json())["type"], "ready");
  client->send_json(start_message("55555555-5555-4555-8555-555555555555", Json{{"hotwords", Json::array({"Hello"})}}));
  // At the microphone's pace, as Murla streams it.
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < pcm.size(); at += 3200) {
    // Waits for a point in time, not for a length of time, so the time spent sending does not add
    // up and slow the stream below the speed of speech.
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(100);
    // The end is cut to the audio's size, since an iterator past it would be undefined. Of 33000
    // bytes, the last frame starts at 32000 and holds 1000.
    client->send_binary(std::vector<std::uint8_t>(pcm.begin() + static_cast<long>(at),
                                                  pcm.begin() + static_cast<long>(std::min(pcm.size(), at + 3200))));
  }
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "55555555-5555-4555-8555-555555555555"}});
  const auto messages = client->read_until("final", std::chrono::seconds(60));
  ASSERT_FALSE(messages.empty());
  // The bound below allows one revision more than two a second: 80000 bytes are 2.5 s and allow
  // six.
  const auto revisions = of_type(messages, "transcript");
  EXPECT_FALSE(revisions.empty()) << "partial hypotheses arrive as revisions";
  // Each carries the whole text so far: two a second of speech at most.
  EXPECT_LE(static_cast<double>(revisions.size()), 1 + 2.0 * static_cast<double>(pcm.size()) / 32000.0);
  const std::string asr = messages.back()["asr_text"];
  // Only these three words are required, so the engine may mishear the small ones between them.
  for (const char* word : {"hello", "world", "test"}) EXPECT_NE(asr.find(word), std::string::npos) << asr;
  EXPECT_EQ(messages.back()["asr_engine"], "pocketsphinx");
  EXPECT_TRUE(messages.back()["llm_text"].get<std::string>().starts_with("Hello")) << messages.back()["llm_text"];
  // A hundredth of a second is 320 bytes, so a lost frame of 3200 bytes would show.
  EXPECT_NEAR(messages.back()["duration_sec"].get<double>(), static_cast<double>(pcm.size()) / 32000.0, 0.01);
}

// The final text of one dictation of `pcm`, sent in frames of `frame` bytes
// as fast as they go, with the start message's `extra` keys.
std::string recognised_text(const ServerProcess& server, const std::string& token, const std::vector<std::uint8_t>& pcm,
                            std::size_t frame, const Json& extra) {
  // Each call uses a new ticket and a new connection, so the calls of one test are separate
  // sessions on the same server.
  auto client = WsClient::connect(server.port(), {"murla.v1", "murla-ticket." + server.ticket(token)});
  // The read takes the ready message off the stream. As the function returns a value it cannot use
  // ASSERT, so a failure comes back as a text in angle brackets.
  if (!client || !client->read_json()) return "<no connection>";
  client->send_json(start_message("66666666-6666-4666-8666-666666666666", extra));
  // `frame` must be greater than zero, or `at` would not move and the loop would not end. The last
  // frame may be shorter.
  for (std::size_t at = 0; at < pcm.size(); at += frame) {
    client->send_binary(std::vector<std::uint8_t>(pcm.begin() + static_cast<long>(at),
                                                  pcm.begin() + static_cast<long>(std::min(pcm.size(), at + frame))));
  }
  client->send_json(Json{{"cmd", "stop"}, {"session_id", "66666666-6666-4666-8666-666666666666"}});
  const auto messages = client->read_until("final", std::chrono::seconds(60));
  return messages.empty() ? std::string("<no final>") : messages.back()["asr_text"].get<std::string>();
}

TEST(PocketSphinxStreamTest, TheSameAudioGivesTheSameTextInEverySession) {
  // Decoders are reused between sessions: each must start as a new one does,
  // whatever the sessions before it heard and however the frames were cut.
  TempDir folder;
  const auto phrase = spoken_pcm("open the window and start the meeting", folder.path());
  const auto other = spoken_pcm("the quick brown fox jumps over the lazy dog near the river bank", folder.path());
  ASSERT_GT(phrase.size(), 32000u) << "Festival's text2wave and sox make the test speech";
  // One decoding thread makes the sessions of this test run through the same decoder, one after
  // another.
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx", .extra_args = {"--decode-threads", "1"}});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  const Json plain{{"disable_ai", true}};
  // The measure for all rounds: the text from the server's first session, before its decoder has
  // heard anything else.
  const std::string first = recognised_text(server, token, phrase, 3200, plain);
  EXPECT_FALSE(first.empty());
  // The other sentence is cut into frames of 4000, 5000, 6000 and 7000 bytes in turn, so each
  // round leaves the decoder after a different course.
  for (int round = 0; round < 4; ++round) {
    // The shared decoder hears something else.
    (void)recognised_text(server, token, other, 4000 + 1000 * static_cast<std::size_t>(round), plain);
    // Even rounds use 1366 bytes, about 43 ms and no divisor of the 3200 used at first, so the
    // frame borders fall elsewhere in the same audio. The text must match exactly.
    EXPECT_EQ(recognised_text(server, token, phrase, round % 2 ? 3200 : 1366, plain), first) << "round " << round;
  }
}

TEST(PocketSphinxStreamTest, HotwordsInTheDictionaryAreMadeLikelierAndTheOthersAreLoggedOnce) {
  // Festival's voice says "meeting" here so that the engine takes it for
  // another word unless the client names it as a hotword.
  TempDir folder;
  const auto phrase = spoken_pcm("open the window and start the meeting", folder.path());
  ASSERT_GT(phrase.size(), 32000u) << "Festival's text2wave and sox make the test speech";
  ServerProcess server(ServerOptions{.recognizer = "pocketsphinx"});
  ASSERT_TRUE(server.started());
  const std::string token = server.enroll();
  // The same audio without hotwords, for comparison: only if "meeting" is missing here does
  // finding it later show that the hotword worked.
  const std::string without = recognised_text(server, token, phrase, 3200, Json{{"disable_ai", true}});
  ASSERT_EQ(without.find("meeting"), std::string::npos)
      << without << ": the engine hears this phrase right without the hotword; the test needs one it does not";
  // One word the dictionary has and one it does not. "Meeting" has a capital while the engine's
  // text is searched for it in small letters, so the case of a hotword must not matter.
  const Json with{{"disable_ai", true}, {"hotwords", Json::array({"Meeting", "Zorblaxian"})}};
  // Two sessions with the same words, because a single one could not show that the log line is not
  // repeated.
  for (int session = 0; session < 2; ++session) {
    const std::string text = recognised_text(server, token, phrase, 3200, with);
    EXPECT_NE(text.find("meeting"), std::string::npos) << text;
    // A word the engine does not know must not appear in the text merely because the client asked
    // for it.
    EXPECT_EQ(text.find("zorblaxian"), std::string::npos) << text;
  }
  // The word outside the dictionary is named in the log, once however many
  // sessions ask for it; the one inside is not.
  const std::string log = server.error_output();
  std::size_t named = 0;
  // Each search starts one character after the last find, so every occurrence is counted once and
  // the loop ends when none is left.
  for (std::size_t at = log.find("\"Zorblaxian\" is not in the recogniser's dictionary"); at != std::string::npos;
       at = log.find("\"Zorblaxian\" is not in the recogniser's dictionary", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 1u) << log;
  EXPECT_EQ(log.find("\"Meeting\" is not"), std::string::npos) << log;
}

}  // namespace
}  // namespace murla::testing
