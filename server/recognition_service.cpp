#include "server/recognition_service.h"

#include <vector>

#include "base/cpu.h"
#include "server/provider_client.h"

namespace murla::server {
namespace {

// Decoding keeps every core busy under load; the network threads come first.
constexpr int kDecodeNiceness = 5;
// A live dictation keeps about half a core decoding: two per thread keep up
// with speech, more would fall behind it.
constexpr std::size_t kSessionsPerDecodeThread = 2;

std::string builtin_label(const Recognizer& engine) {
  const std::string name = engine.engine() == "pocketsphinx" ? "PocketSphinx" : engine.engine();
  return "内置 " + name + "（仅英语）";
}

}  // namespace

std::size_t decode_threads_of(const RecognitionOptions& options) {
  return options.decode_threads ? options.decode_threads : usable_cores();
}

RecognitionService::RecognitionService(Recognizer& builtin, ProviderStore& settings, RecognitionOptions options)
    : builtin_(builtin),
      settings_(settings),
      // Decoding takes only admitted work (`post`), so its queue limit is never used.
      decode_pool_("murla-decode", decode_threads_of(options), 1, kDecodeNiceness),
      provider_pool_("murla-provider", options.provider_threads, options.provider_queue),
      decode_places_(options.decode_sessions ? options.decode_sessions
                                             : kSessionsPerDecodeThread * decode_threads_of(options)),
      provider_places_(options.provider_threads + options.provider_queue) {}

std::optional<RecognitionService::Admission> RecognitionService::admit(bool decodes, bool calls_provider) {
  Admission admission;
  if (decodes && !(admission.decode = decode_places_.take())) return std::nullopt;
  if (calls_provider && !(admission.provider = provider_places_.take())) return std::nullopt;
  return admission;
}

RecognitionService::~RecognitionService() { shutdown(); }

void RecognitionService::shutdown() {
  // Sessions waiting for the engine give their threads back first.
  builtin_.shutdown();
  decode_pool_.shutdown();
  provider_pool_.shutdown();
}

bool RecognitionService::asr_ready() const {
  const auto asr = settings_.get(ProviderKind::Asr);
  return asr ? asr->last_test_status == "ok" : builtin_.available();
}

bool RecognitionService::llm_ready() const {
  const auto llm = settings_.get(ProviderKind::Llm);
  return llm && llm->last_test_status == "ok";
}

Json RecognitionService::status_of(ProviderKind kind, const std::optional<ProviderConfig>& config) const {
  if (config) {
    return Json{{"enabled", true},
                {"provider_label", config->provider},
                {"model", config->model.empty() ? "-" : config->model},
                {"last_test_status", config->last_test_status},
                {"endpoint", config->endpoint},
                {"api_key_set", !config->api_key.empty()},
                {"builtin", false}};
  }
  if (kind == ProviderKind::Asr) {
    std::lock_guard lock(mutex_);
    return Json{{"enabled", builtin_.available()},
                {"provider_label", builtin_label(builtin_)},
                {"model", builtin_.model()},
                {"last_test_status", builtin_test_status_},
                {"endpoint", ""},
                {"api_key_set", false},
                {"builtin", true}};
  }
  return Json{{"enabled", false},    {"provider_label", "内置规则整理（未配置大模型）"},
              {"model", "rules-v1"}, {"last_test_status", "not_configured"},
              {"endpoint", ""},      {"api_key_set", false},
              {"builtin", true}};
}

Json RecognitionService::provider_statuses() const {
  return Json{{"asr", status_of(ProviderKind::Asr, settings_.get(ProviderKind::Asr))},
              {"llm", status_of(ProviderKind::Llm, settings_.get(ProviderKind::Llm))}};
}

std::string RecognitionService::test(ProviderKind kind, const std::optional<ProviderConfig>& config) {
  if (kind == ProviderKind::Asr) {
    const std::vector<std::uint8_t> silence(32000, 0);
    if (config) {
      auto text = transcribe(*config, silence, config->language, {});
      return text ? "ok" : "failed: " + describe(text.error());
    }
    if (!builtin_.available()) return "failed: the built-in engine is not available";
    auto session = builtin_.open_session({});
    (void)session->accept_audio(silence);
    (void)session->finish();
    return "ok";
  }
  if (!config) return "not_configured";
  auto reply = complete_chat(*config, "Reply with the single word OK.", "ping");
  return reply ? "ok" : "failed: " + describe(reply.error());
}

void RecognitionService::note_test(ProviderKind kind, const std::optional<ProviderConfig>& tested,
                                   const std::string& status) {
  if (tested) {
    (void)settings_.set_test_status(kind, *tested, status);
    return;
  }
  if (kind == ProviderKind::Asr) {
    std::lock_guard lock(mutex_);
    builtin_test_status_ = status;
  }
}

}  // namespace murla::server
