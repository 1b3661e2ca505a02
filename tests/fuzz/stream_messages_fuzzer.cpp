// The messages of one streaming connection: JSON commands (dictation start
// and stop, promotion, meeting segments, reconnects, pause, continue and
// stop) and audio frames, with or without sequence numbers. Whatever a
// client sends, the session answers without a fault, every event it sends
// is a JSON object with a "type", and once the connection closes nothing
// more is answered.
//
// Input: records of one kind byte (even: a text message, odd: a binary
// frame), a two-byte big-endian length and that many bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/logging.h"
#include "fuzz/fuzz_support.h"
#include "server/provider_store.h"
#include "server/recognition_service.h"
#include "server/recognizer.h"
#include "server/stream_session.h"
#include "support/temp_dir.h"

namespace {

using namespace murla::server;

// Tasks the pools post back, run on this thread as the connection's strand would.
class Strand {
 public:
  void post(StrandTask task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what has been posted so far (and what those tasks post in turn).
  Events run() {
    Events out;
    while (true) {
      StrandTask task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return out;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      for (Outgoing& e : task()) out.push_back(std::move(e));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<StrandTask> tasks_;
};

void check_events(const Events& events) {
  for (const Outgoing& e : events) {
    if (e.text.empty()) {
      FUZZ_CHECK(e.close);  // only a close goes without a message
      continue;
    }
    const auto parsed = murla::parse_json(e.text);
    FUZZ_CHECK(parsed && parsed->is_object());
    const auto type = parsed->find("type");
    FUZZ_CHECK(type != parsed->end() && type->is_string());
  }
}

struct Settings {
  murla::testing::TempDir folder;
  std::shared_ptr<ScriptBook> scripts = std::make_shared<ScriptBook>();
  ScriptedRecognizer recognizer{scripts};
  std::unique_ptr<ProviderStore> providers;

  Settings() {
    murla::log::init("error", false);
    auto opened = ProviderStore::open(folder.path());
    if (!opened) std::abort();
    providers = std::move(*opened);
    Script script;
    script.revisions = {"hello", "hello world"};
    script.final_text = "hello world";
    scripts->set({script});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Settings settings;
  // Pools of their own per input, so that each input's work has ended before the next begins.
  RecognitionService recognition(
      settings.recognizer, *settings.providers,
      RecognitionOptions{.decode_threads = 1, .decode_sessions = 4, .provider_threads = 1, .provider_queue = 4});
  MeetingBook meetings;
  Strand strand;
  {
    StreamSession session(StreamContext{"conn_fuzz", "credential-fuzz", &recognition, &meetings, nullptr, 0, nullptr});
    session.attach([&strand](StrandTask task) { strand.post(std::move(task)); });
    check_events(session.on_open());

    std::span<const std::uint8_t> input(data, size);
    while (input.size() >= 3) {
      const bool binary = (input[0] & 1) != 0;
      const std::size_t length = std::min<std::size_t>((std::size_t{input[1]} << 8) | input[2], input.size() - 3);
      const auto message = input.subspan(3, length);
      input = input.subspan(3 + length);
      if (binary) {
        check_events(session.on_binary(message));
      } else {
        check_events(session.on_text(std::string_view(reinterpret_cast<const char*>(message.data()), message.size())));
      }
      check_events(strand.run());
    }
    // The work still queued or running ends; its results arrive while the session lives.
    recognition.shutdown();
    check_events(strand.run());
    session.on_close();
    FUZZ_CHECK(session.on_text(R"({"cmd":"stop","session_id":"s"})").empty());
    FUZZ_CHECK(session.on_binary(std::span<const std::uint8_t>(data, std::min<std::size_t>(size, 16))).empty());
  }
  return 0;
}
