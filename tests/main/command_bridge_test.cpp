// Dispatch through the application's command handler (the full table, a real
// store, every state registered) and through bridges over small tables of
// test commands for what the full table cannot show yet: replies out of
// order, the separation of the worker pools and the line of synchronous
// requests.

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/logging.h"
#include "main/command_bridge.h"
#include "main/command_table.h"
#include "support/command_test_support.h"

namespace murla::command_bridge {
namespace {

using bridge::CommandCall;
using bridge::CommandOutcome;
using bridge::CommandRow;
using bridge::Runs;
using murla::testing::CommandHarness;
using murla::testing::failed;
using murla::testing::J;
using murla::testing::ok;
using platform::headless::HeadlessApp;
using ::testing::ElementsAre;

// --- the application's table -------------------------------------------------

struct DispatchCase {
  const char* command;
  const char* args;
  Json expected;
};

TEST(CommandHandlerTest, ArgumentsAreReadAsTheTableSays) {
  CommandHarness harness;
  const DispatchCase cases[] = {
      // Names are matched as sent.
      {"Store_get", R"({"key":"activePresetId"})", failed("Command Store_get not found")},
      {"store_get ", R"({"key":"activePresetId"})", failed("Command store_get  not found")},
      {"", "{}", failed("Command  not found")},
      // Required keys.
      {"store_get", "{}",
       failed("invalid args `key` for command `store_get`: command store_get missing required key key")},
      {"store_set", R"({"key":"theme"})",
       failed("invalid args `value` for command `store_set`: command store_set missing required key value")},
      {"enroll_workspace", R"({"baseUrl":"b","inviteCode":"c","deviceLabel":"d"})",
       failed("invalid args `userName` for command `enroll_workspace`: "
              "command enroll_workspace missing required key userName")},
      // Types.
      {"set_auto_launch", R"({"enable":"true"})",
       failed(
           R"(invalid args `enable` for command `set_auto_launch`: invalid type: string "true", expected a boolean)")},
      {"paste_text", R"({"text":null,"target":7})",
       failed("invalid args `text` for command `paste_text`: invalid type: null, expected a string")},
      {"paste_text", R"({"text":"hi","target":"TextEdit"})",
       failed(
           R"(invalid args `target` for command `paste_text`: invalid type: string "TextEdit", expected an object (AppContext))")},
      {"overlay_pong", R"({"seq":-1})",
       failed("invalid args `seq` for command `overlay_pong`: invalid value: integer `-1`, expected u64")},
      {"input_journal_request_permanent_deletion", R"({"sessionId":"s","updatedAt":1.5})",
       failed("invalid args `updatedAt` for command `input_journal_request_permanent_deletion`: "
              "invalid type: floating point `1.5`, expected i64")},
      {"input_journal_request_permanent_deletion", R"({"updatedAt":1.5})",
       failed("invalid args `sessionId` for command `input_journal_request_permanent_deletion`: "
              "command input_journal_request_permanent_deletion missing required key sessionId")},
      {"save_pcm_as_wav", R"({"id":"a","pcmBase64":"","sampleRate":4294967296})",
       failed("invalid args `sampleRate` for command `save_pcm_as_wav`: "
              "invalid value: integer `4294967296`, expected u32")},
      {"meeting_audio_begin", R"({"meetingId":"m","segmentIndex":9223372036854775808,"sampleRate":16000})",
       failed("invalid args `segmentIndex` for command `meeting_audio_begin`: "
              "invalid value: integer `9223372036854775808`, expected i64")},
      // Task commands read their arguments on the worker with the same rules.
      {"download_update", R"({"url":"u","sha512":"s","size":-1})",
       failed("invalid args `size` for command `download_update`: invalid value: integer `-1`, expected u64")},
      {"update_overlay_state", "{}",
       failed("invalid args `data` for command `update_overlay_state`: "
              "command update_overlay_state missing required key data")},
      // Arguments that read: an absent or null target is no target.
      {"paste_text", R"({"text":"hi"})",
       ok(J(
           R"({"ok":false,"strategy":"clipboard","reason":"no_writable_target","detail":"target has no writable text element","uncertain":false})"))},
      {"paste_text", R"({"text":"hi","target":null})",
       ok(J(
           R"({"ok":false,"strategy":"clipboard","reason":"no_writable_target","detail":"target has no writable text element","uncertain":false})"))},
      {"overlay_pong", R"({"seq":0})", ok(nullptr)},
      // An absent or null sample rate reads; the operation then refuses the
      // id before it touches any folder.
      {"save_pcm_as_wav", R"({"id":"a.b","pcmBase64":""})", failed("音频记录 ID 无效")},
      {"save_pcm_as_wav", R"({"id":"a.b","pcmBase64":"","sampleRate":null})", failed("音频记录 ID 无效")},
      {"update_overlay_state", R"({"data":null})", ok(nullptr)},
      {"download_update", R"({"url":"u","sha512":"s","size":18446744073709551615})", failed("更新包大小无效")},
      // Fields of a journal record are read by the journal and refused with
      // the same prefix; ids are checked before the keyring is asked.
      {"input_journal_create_session", R"({"input":{"startedAt":1}})",
       failed("invalid args `input` for command `input_journal_create_session`: missing field `sessionId`")},
      {"input_journal_append_event",
       R"({"input":{"eventId":"e","sessionId":"s","eventType":"t","revision":"1","text":"","createdAt":1}})",
       failed(
           R"(invalid args `input` for command `input_journal_append_event`: invalid type: string "1", expected i64)")},
      {"input_journal_finalize_session", R"({"input":{"sessionId":"s","endedAt":1,"activeElapsedMs":0}})",
       failed("journal_session_invalid")},
      {"input_journal_status", R"({"sessionId":"1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed"})",
       failed("journal_session_not_found")},
      {"input_journal_list_recoverable", "{}", ok(Json::array())},
      // Extra keys are ignored.
      {"store_get", R"({"key":"activePresetId","keyx":"selectedMic","Key":1})", ok("intent")},
      // An optional argument that is absent is simply not given.
      {"history_list", "{}", ok(Json::array())},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(harness.invoke(c.command, c.args), c.expected);
  }
}

TEST(CommandHandlerTest, BothUpdateNamesAnswerTheFixedStatus) {
  CommandHarness harness;
  const Json status = harness.invoke("get_update_status");
  ASSERT_EQ(status["ok"], true);
  EXPECT_EQ(compact_json(status["value"]), R"({"currentVersion":"0.0.77","enabled":true,"phase":"idle"})");
  EXPECT_EQ(harness.invoke("check_for_updates", R"({"ignored":true})"), status);
}

TEST(CommandHandlerTest, AStateThatIsNotRegisteredIsNamedAfterTheArguments) {
  CommandHarness harness(CommandHarness::States::None);
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"theme"})"),
            failed("state not managed for field `storage` on command `store_get`. "
                   "You must call `.manage()` before using this command"));
  // Arguments come first.
  EXPECT_EQ(harness.invoke("store_get", "{}"),
            failed("invalid args `key` for command `store_get`: command store_get missing required key key"));
  EXPECT_EQ(harness.invoke("meeting_audio_begin", R"({"meetingId":"m","segmentIndex":0,"sampleRate":16000})"),
            failed("state not managed for field `manager` on command `meeting_audio_begin`. "
                   "You must call `.manage()` before using this command"));
  EXPECT_EQ(harness.invoke("paste_text", R"({"text":"x"})"),
            failed("state not managed for field `windowState` on command `paste_text`. "
                   "You must call `.manage()` before using this command"));
  EXPECT_EQ(harness.invoke("get_workspace_status", R"({"baseUrl":"http://127.0.0.1:1"})"),
            failed("state not managed for field `storage` on command `get_workspace_status`. "
                   "You must call `.manage()` before using this command"));
  // Commands without states still run.
  EXPECT_EQ(harness.invoke("get_update_status")["ok"], true);
}

TEST(CommandHandlerTest, TwoTasksStartedBackToBackEachGetTheirOwnReply) {
  CommandHarness harness;
  auto first = harness.app->invoke_async("main", "download_update", J(R"({"url":"u","sha512":"s","size":-1})"));
  auto second = harness.app->invoke_async("main", "download_update", J(R"({"url":"u","sha512":"s","size":"9"})"));
  ASSERT_TRUE(
      harness.app->run_until([&] { return first->has_value() && second->has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(**first,
            failed("invalid args `size` for command `download_update`: invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(**second,
            failed(R"(invalid args `size` for command `download_update`: invalid type: string "9", expected u64)"));
}

// The desktop benchmark splits the road into the commands' own times with
// these lines; their shape is what it reads.
TEST(CommandHandlerTest, AtDebugLevelEveryCommandSaysWhereAndHowLongItRan) {
  CommandHarness harness;
  std::mutex mutex;
  std::vector<std::string> lines;
  log::init("murla::command_bridge=debug", false);
  log::set_sink_for_tests([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  EXPECT_EQ(harness.invoke("store_get", R"({"key":"theme"})")["ok"], true);
  auto added = harness.app->invoke_async("main", "history_add", J(R"({"record":{"id":"h1"}})"));
  EXPECT_TRUE(harness.app->run_until([&] { return added->has_value(); }, std::chrono::seconds(10)));
  log::set_sink_for_tests(nullptr);
  log::init("info", false);

  const std::regex on_main(R"(murla::command_bridge\] command store_get \(main\) ran [0-9]+\.[0-9]{2} ms$)");
  const std::regex in_pool(
      R"(murla::command_bridge\] command history_add \(durable_write\) ran [0-9]+\.[0-9]{2} ms after [0-9]+\.[0-9]{2} ms in its pool$)");
  std::lock_guard lock(mutex);
  const auto has = [&](const std::regex& shape) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, shape); });
  };
  EXPECT_TRUE(has(on_main)) << ::testing::PrintToString(lines);
  EXPECT_TRUE(has(in_pool)) << ::testing::PrintToString(lines);
}

TEST(CommandHandlerTest, QuitEndsTheLoopWithCodeZero) {
  CommandHarness harness;
  (void)harness.app->invoke_async("main", "quit_murla");
  EXPECT_EQ(harness.app->exit_code(), 0);
  EXPECT_FALSE(harness.app->restart_requested());
}

TEST(CommandHandlerTest, RestartAsksForANewCopy) {
  CommandHarness harness;
  auto answer = harness.app->invoke_async("main", "restart_murla");
  EXPECT_TRUE(harness.app->restart_requested());
  EXPECT_EQ(harness.app->exit_code(), 0);
  // Nothing was answered: the loop was gone before any reply could travel.
  harness.app->run_pending();
  EXPECT_FALSE(answer->has_value());
}

// --- bridges over test tables --------------------------------------------------

// A gate that test operations wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Blocks until `count` operations wait at the gate.
  void await_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

Gate& gate() {
  static Gate g;
  return g;
}

// Opens the gate when the test leaves, before the bridge joins its workers,
// so that a failing check cannot leave a worker waiting forever.
struct GateOpener {
  GateOpener() { gate().reset(); }
  ~GateOpener() { gate().open(); }
};

std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Each answers with its command name and the thread it ran on.
Json where(const CommandCall& call) { return Json{{"command", call.name()}, {"thread", current_thread_name()}}; }

CommandOutcome waits_at_gate(CommandCall& call) {
  gate().wait();
  return where(call);
}
CommandOutcome answers_at_once(CommandCall& call) { return where(call); }

constexpr CommandRow kTaskRows[] = {
    {"slow_task", Runs::Task, {}, {}, &waits_at_gate},
    {"quick_task", Runs::Task, {}, {}, &answers_at_once},
    {"slow_network", Runs::NetworkTask, {}, {}, &waits_at_gate},
    {"quick_network", Runs::NetworkTask, {}, {}, &answers_at_once},
    {"file_work", Runs::BlockingFileTask, {}, {}, &answers_at_once},
    {"slow_write", Runs::DurableWrite, {}, {}, &waits_at_gate},
    {"quick_write", Runs::DurableWrite, {}, {}, &answers_at_once},
    {"main_read", Runs::Main, {}, {}, &answers_at_once},
};

struct BridgeHarness {
  explicit BridgeHarness(std::span<const CommandRow> table, PoolSizes sizes) : bridge(table, sizes) {
    platform::Builder builder;
    builder.invoke_handler([this](platform::App& a, platform::CommandRequest request, platform::Responder responder) {
      bridge.handle(a, std::move(request), std::move(responder));
    });
    app = std::make_unique<HeadlessApp>(std::move(builder), murla::testing::main_window_config());
  }
  // The workers are joined while the application they answer through exists.
  ~BridgeHarness() { bridge.shutdown(); }
  std::shared_ptr<std::optional<Json>> send(const std::string& command, Json args = Json::object()) {
    return app->invoke_async("main", command, std::move(args));
  }
  bool wait_for(const std::function<bool()>& done) { return app->run_until(done, std::chrono::seconds(10)); }

  CommandBridge bridge;
  std::unique_ptr<HeadlessApp> app;
};

Json answered(std::string_view command, std::string_view thread) {
  return ok(Json{{"command", command}, {"thread", thread}});
}

TEST(CommandBridgeTest, TasksAnswerOutOfOrderEachToItsOwnRequest) {
  BridgeHarness harness(kTaskRows, PoolSizes{.task = 2, .network = 1, .blocking_file = 1});
  GateOpener opener;
  auto slow = harness.send("slow_task");
  gate().await_waiting(1);
  auto quick = harness.send("quick_task");
  ASSERT_TRUE(harness.wait_for([&] { return quick->has_value(); }));
  EXPECT_EQ((**quick)["value"]["command"], "quick_task");
  EXPECT_FALSE(slow->has_value());

  gate().open();
  ASSERT_TRUE(harness.wait_for([&] { return slow->has_value(); }));
  EXPECT_EQ((**slow)["value"]["command"], "slow_task");
  EXPECT_THAT((**slow)["value"]["thread"].get<std::string>(), ::testing::StartsWith("murla-task-"));
}

TEST(CommandBridgeTest, ABusyNetworkPoolHoldsUpNeitherOverlayNorFileWork) {
  // One worker per pool: while the network worker waits, a second network
  // request waits behind it, and the other pools still answer.
  BridgeHarness harness(kTaskRows, PoolSizes{.task = 1, .network = 1, .blocking_file = 1});
  GateOpener opener;
  auto slow = harness.send("slow_network");
  gate().await_waiting(1);
  auto behind = harness.send("quick_network");
  auto overlay = harness.send("quick_task");
  auto file = harness.send("file_work");
  ASSERT_TRUE(harness.wait_for([&] { return overlay->has_value() && file->has_value(); }));
  EXPECT_EQ(**overlay, answered("quick_task", "murla-task-0"));
  EXPECT_EQ(**file, answered("file_work", "murla-file-0"));
  EXPECT_FALSE(slow->has_value());
  EXPECT_FALSE(behind->has_value());

  gate().open();
  ASSERT_TRUE(harness.wait_for([&] { return slow->has_value() && behind->has_value(); }));
  EXPECT_EQ(**slow, answered("slow_network", "murla-net-0"));
  EXPECT_EQ(**behind, answered("quick_network", "murla-net-0"));
}

TEST(CommandBridgeTest, DurableWritesRunOneAfterAnotherOffTheMainThread) {
  BridgeHarness harness(kTaskRows, PoolSizes{.task = 1, .network = 1, .blocking_file = 1});
  GateOpener opener;
  // The first write waits for its disk; the second is queued behind it and
  // the main thread answers its own command meanwhile.
  auto first = harness.send("slow_write");
  gate().await_waiting(1);
  auto second = harness.send("quick_write");
  EXPECT_EQ(harness.app->invoke("main", "main_read"), answered("main_read", current_thread_name()));
  auto overlay = harness.send("quick_task");
  ASSERT_TRUE(harness.wait_for([&] { return overlay->has_value(); }));
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(second->has_value());

  // Once the first is through, the second follows, on the same one thread.
  gate().open();
  ASSERT_TRUE(harness.wait_for([&] { return first->has_value() && second->has_value(); }));
  EXPECT_EQ(**first, answered("slow_write", "murla-durable-0"));
  EXPECT_EQ(**second, answered("quick_write", "murla-durable-0"));
}

TEST(CommandBridgeTest, AfterShutdownTasksAreDroppedWithTheResponderOwnReply) {
  BridgeHarness harness(kTaskRows, PoolSizes{.task = 1, .network = 1, .blocking_file = 1});
  harness.bridge.shutdown();
  auto task = harness.send("quick_task");
  ASSERT_TRUE(harness.wait_for([&] { return task->has_value(); }));
  EXPECT_EQ(**task, failed("command ended without a reply"));
  // Unknown names are still answered as such.
  EXPECT_EQ(harness.app->invoke("main", "nope"), failed("Command nope not found"));
}

// The synchronous line: "outer" sends "inner" while it runs, as a page can
// while a modal dialog's nested main loop runs inside a command.
struct LineRecord {
  std::vector<std::string> steps;
  std::shared_ptr<std::optional<Json>> inner_answer;
};

LineRecord& line() {
  static LineRecord record;
  return record;
}

CommandOutcome outer(CommandCall& call) {
  line().steps.push_back("outer begins");
  line().inner_answer = static_cast<HeadlessApp&>(call.app()).invoke_async("main", "inner", Json{{"n", 1}});
  line().steps.push_back(line().inner_answer->has_value() ? "inner answered inside outer" : "inner waits");
  line().steps.push_back("outer ends");
  return Json("outer done");
}

CommandOutcome inner(CommandCall& call) {
  line().steps.push_back("inner runs with n=" + std::to_string(call.u64("n")));
  return Json("inner done");
}

constexpr CommandRow kLineRows[] = {
    {"outer", Runs::Main, {}, {}, &outer},
    {"inner", Runs::Main, {bridge::u64("n")}, {}, &inner},
};

TEST(CommandBridgeTest, ASynchronousRequestArrivingDuringAnotherWaitsItsTurn) {
  line() = {};
  BridgeHarness harness(kLineRows, PoolSizes{.task = 1, .network = 1, .blocking_file = 1});
  auto answer = harness.send("outer");
  // Both ran on this, the main, thread before invoke_async returned.
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, ok("outer done"));
  EXPECT_THAT(line().steps, ElementsAre("outer begins", "inner waits", "outer ends", "inner runs with n=1"));
  ASSERT_TRUE(line().inner_answer && line().inner_answer->has_value());
  EXPECT_EQ(**line().inner_answer, ok("inner done"));
  EXPECT_EQ(harness.bridge.waiting_requests(), 0u);

  // The line is empty again: the next request runs at once.
  line().steps.clear();
  EXPECT_EQ(harness.app->invoke("main", "inner", Json{{"n", 2}}), ok("inner done"));
  EXPECT_THAT(line().steps, ElementsAre("inner runs with n=2"));
}

// --- states found by type ----------------------------------------------------

struct Counter {
  static constexpr std::string_view kStateTypeName = "test::Counter";
  int value = 0;
};
struct Limit {
  static constexpr std::string_view kStateTypeName = "test::Limit";
  int value = 0;
};

// Reads them in the other order than the row lists them.
CommandOutcome read_states(CommandCall& call) { return Json{call.state<Limit>().value, call.state<Counter>().value}; }

constexpr CommandRow kStateRows[] = {
    {"read_states",
     Runs::Main,
     {},
     {bridge::state<Counter>("counter", "test counter"), bridge::state<Limit>("limit", "test limit")},
     &read_states},
};

TEST(CommandBridgeTest, StatesAreTakenFromTheRegistryByType) {
  BridgeHarness harness(kStateRows, PoolSizes{.task = 1, .network = 1, .blocking_file = 1});
  const auto read = [&] {
    auto answer = harness.send("read_states");
    EXPECT_TRUE(harness.wait_for([&] { return answer->has_value(); }));
    return answer->value_or(Json());
  };
  EXPECT_EQ(read(), failed("state not managed for field `counter` on command `read_states`. "
                           "You must call `.manage()` before using this command"));
  harness.app->states().manage(std::make_shared<Counter>(Counter{7}));
  EXPECT_EQ(read(), failed("state not managed for field `limit` on command `read_states`. "
                           "You must call `.manage()` before using this command"));
  harness.app->states().manage(std::make_shared<Limit>(Limit{3}));
  EXPECT_EQ(read(), ok(Json{3, 7}));
}

}  // namespace
}  // namespace murla::command_bridge
