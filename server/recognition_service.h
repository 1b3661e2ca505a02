#pragma once
// How the server recognises and polishes: its built-in engine, the
// administrator's providers, and the two pools the work runs on (decoding on
// as many threads as the process may use cores; provider calls, which mostly
// wait on the network, on a pool of their own), each with the places that
// admit recognitions to it. Health, the workspace status and the streaming
// "ready" announcement read their flags here.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "server/provider_store.h"
#include "server/recognizer.h"
#include "server/worker_pool.h"

namespace murla::server {

struct RecognitionOptions {
  std::size_t decode_threads = 0;   // 0: one per core the process may use
  std::size_t decode_sessions = 0;  // recognitions decoded at once; 0: two per decode thread
  std::size_t provider_threads = 16;
  std::size_t provider_queue = 64;  // provider calls waiting; with the threads, the recognitions admitted
};

// The decode threads the options ask for: one per usable core when unset.
std::size_t decode_threads_of(const RecognitionOptions& options);

// The texts of the error events a session may end with.
inline constexpr std::string_view kBusyText = "识别服务繁忙，请稍后重试";

class RecognitionService {
 public:
  RecognitionService(Recognizer& builtin, ProviderStore& settings, RecognitionOptions options = {});
  ~RecognitionService();
  RecognitionService(const RecognitionService&) = delete;
  RecognitionService& operator=(const RecognitionService&) = delete;

  // Stops both pools (their waiting work is dropped, running work finishes).
  // Called once the network has stopped, before anything the work refers to goes.
  void shutdown();

  Recognizer& builtin() { return builtin_; }
  ProviderStore& settings() { return settings_; }
  WorkerPool& decode_pool() { return decode_pool_; }
  WorkerPool& provider_pool() { return provider_pool_; }

  // The places one recognition holds from its start to its end: on the
  // decode pool when the built-in engine decodes it, on the provider pool
  // when a provider recognises or polishes it.
  struct Admission {
    std::optional<Places::Place> decode;
    std::optional<Places::Place> provider;
  };
  // None when a pool it needs has no place left: the start is refused as busy.
  std::optional<Admission> admit(bool decodes, bool calls_provider);

  // Speech is recognised: by the configured provider when its last test
  // passed, else (none configured) by the built-in engine.
  bool asr_ready() const;
  // A language model polishes: one is configured and its last test passed.
  bool llm_ready() const;
  // {"asr": status, "llm": status}: enabled, provider_label, model,
  // last_test_status, api_key_set (never the key itself).
  Json provider_statuses() const;

  // The "ok" or "failed: ..." of a test of the provider, or of the built-in
  // engine when there is none. They block: run them on the provider pool.
  std::string test(ProviderKind kind, const std::optional<ProviderConfig>& config);
  // Records a test result: in the settings for a stored provider, here for
  // the built-in engine.
  void note_test(ProviderKind kind, const std::optional<ProviderConfig>& tested, const std::string& status);
  // The status object of one provider as a reply shows it.
  Json status_of(ProviderKind kind, const std::optional<ProviderConfig>& config) const;

 private:
  Recognizer& builtin_;
  ProviderStore& settings_;
  WorkerPool decode_pool_;
  WorkerPool provider_pool_;
  Places decode_places_;
  Places provider_places_;
  mutable std::mutex mutex_;
  std::string builtin_test_status_ = "not_tested";
};

}  // namespace murla::server
