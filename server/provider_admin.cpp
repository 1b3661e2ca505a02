/*
 * Turns an administrator's JSON into provider settings for the ASR and LLM kinds, saves them when
 * asked, and tests them in the background. A request starts from a snapshot of the stored
 * settings, read_typed_provider lays the typed values over it, and the resulting Plan travels by
 * value into a deferred job that runs on the provider pool and sends the reply. Parsing and saving
 * finish before the job is posted, so bad input is answered at once and a slow provider test does
 * not hold up handle.
 */
#include "server/provider_admin.h"

#include <array>
#include <memory>
#include <optional>

#include "base/logging.h"
#include "base/text.h"
#include "net/url.h"
#include "server/api.h"
#include "server/recognition_service.h"

namespace murla::server {
namespace {

constexpr std::string_view kTarget = "murla::server::providers";

bool has_control_characters(std::string_view text) {
  // The cast matters where char is signed: the UTF-8 byte 0xC3 would otherwise read as -61, fall
  // below 0x20 and make accented text count as control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool is_loopback(const std::string& host) { return host == "localhost" || host == "[::1]" || host.starts_with("127."); }

// The endpoint as requests use it: an http(s) address without credentials,
// query or fragment, with its path (often "/v1") and without a trailing "/".
Result<std::string> checked_endpoint(const std::string& kind, std::string_view typed, bool with_key) {
  const std::string text(trim_unicode(typed));
  const auto url = net::parse_url(text);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return make_error(kind + ".endpoint must be an http or https address");
  }
  if (url->has_credentials() || url->query || url->fragment) {
    return make_error(kind + ".endpoint must not carry credentials, a query or a fragment");
  }
  // A key is not sent in the clear over the network: plain http only to
  // this machine, or to a provider that takes no key.
  if (url->scheme == "http" && with_key && !is_loopback(url->host)) {
    return make_error(kind + ".endpoint must use https to send an API key to another machine");
  }
  std::string endpoint = url->serialize();
  while (endpoint.ends_with('/')) endpoint.pop_back();
  return endpoint;
}

struct Plan {
  std::array<std::optional<ProviderConfig>, 2> tested;  // by kind; none: the built-in engine
  // Whether to call the provider; a kind that is not run still appears in the reply.
  std::array<bool, 2> run{true, true};
};

// Arrays by kind hold Asr at 0 and Llm at 1; brace-initialized ones such as stored in handle must
// list them in that order.
std::size_t index_of(ProviderKind kind) { return kind == ProviderKind::Asr ? 0 : 1; }

constexpr std::array<ProviderKind, 2> kKinds{ProviderKind::Asr, ProviderKind::Llm};

}  // namespace

Result<TypedProvider> read_typed_provider(const Json& body, ProviderKind kind,
                                          const std::optional<ProviderConfig>& stored) {
  const std::string name = provider_kind_name(kind);
  TypedProvider typed;
  const auto it = body.find(name);
  // An absent member and an empty object both leave the kind as it is; only an explicit null
  // removes it.
  if (it == body.end() || (it->is_object() && it->empty())) return typed;
  if (it->is_null()) {
    typed.mode = TypedProvider::Mode::Remove;
    return typed;
  }
  if (!it->is_object()) return make_error(name + " must be an object");
  const Json& value = *it;
  // Reads one optional string. Absent or null leaves out untouched and succeeds, so required
  // fields are checked by the caller; the limit counts bytes after trimming, not characters.
  auto text = [&](const char* key, std::size_t max, std::string& out) -> Status {
    const auto member = value.find(key);
    if (member == value.end() || member->is_null()) return {};
    if (!member->is_string()) return make_error(name + "." + key + " must be a string");
    out = std::string(trim_unicode(member->get<std::string>()));
    if (out.size() > max) return make_error(name + "." + key + " is too long");
    if (has_control_characters(out)) return make_error(name + "." + key + " must not hold control characters");
    return {};
  };
  ProviderConfig& c = typed.config;
  c.provider.clear();
  std::string endpoint;
  // All four reads run before the loop starts, and the first failure in this order is the one
  // reported.
  for (auto status : {text("provider", 80, c.provider), text("endpoint", 2048, endpoint), text("model", 200, c.model),
                      text("api_key", 4096, c.api_key)}) {
    if (!status) return status.take_error();
  }
  if (c.provider.empty()) c.provider = "openai-compatible";
  if (endpoint.empty()) return make_error(name + ".endpoint is required");
  if (c.model.empty()) return make_error(name + ".model is required");
  if (kind == ProviderKind::Asr) {
    if (auto status = text("language", 35, c.language); !status) return status.take_error();
    // An empty language passes, as does "pt-BR", while "pt_BR" is refused. isalpha is undefined
    // for negative values, hence the cast.
    if (!std::all_of(c.language.begin(), c.language.end(),
                     [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)) || ch == '-'; })) {
      return make_error(name + ".language is not a language tag");
    }
  } else if (const auto timeout = value.find("timeout_sec"); timeout != value.end() && !timeout->is_null()) {
    const auto seconds = json_integer(*timeout);
    if (!seconds || *seconds < 1 || *seconds > 120) return make_error(name + ".timeout_sec must be 1 to 120");
    c.timeout_sec = static_cast<int>(*seconds);
  }
  auto checked = checked_endpoint(name, endpoint, true);
  // A blank key keeps the key stored for the same endpoint (the page never
  // shows it back); a key is never carried over to another endpoint.
  if (c.api_key.empty() && stored && checked && stored->endpoint == *checked) c.api_key = stored->api_key;
  // Now judged by the key that will really be used, typed or carried over.
  checked = checked_endpoint(name, endpoint, !c.api_key.empty());
  if (!checked) return checked.take_error();
  c.endpoint = std::move(*checked);
  typed.mode = TypedProvider::Mode::Set;
  return typed;
}

HttpResponse ProviderAdmin::handle(const std::string& what, const HttpRequest& request) {
  ProviderStore& settings = recognition_.settings();
  std::array<std::optional<ProviderConfig>, 2> stored{settings.get(ProviderKind::Asr), settings.get(ProviderKind::Llm)};
  Plan plan;
  // Starting from the stored settings means that "test-saved", and kinds the body leaves out, work
  // on what is stored.
  for (ProviderKind kind : kKinds) plan.tested[index_of(kind)] = stored[index_of(kind)];

  if (what == "configure" || what == "test") {
    const auto body = parse_json(request.body);
    if (!body || !body->is_object()) return error_reply(400, "invalid_request", "the body must be a JSON object");
    std::array<TypedProvider, 2> typed;
    // Both kinds are read before either is applied, so an error in the second cannot leave the
    // first already saved.
    for (ProviderKind kind : kKinds) {
      auto read = read_typed_provider(*body, kind, stored[index_of(kind)]);
      if (!read) return error_reply(400, "invalid_provider", read.error().text);
      typed[index_of(kind)] = std::move(*read);
    }
    for (ProviderKind kind : kKinds) {
      const TypedProvider& t = typed[index_of(kind)];
      auto& slot = plan.tested[index_of(kind)];
      if (t.mode == TypedProvider::Mode::Remove) slot.reset();
      if (t.mode == TypedProvider::Mode::Set) slot = t.config;
      // A configuration tests only what it changed.
      if (what == "configure") plan.run[index_of(kind)] = t.mode == TypedProvider::Mode::Set;
    }
    // Saved before any test runs: a failed test or a full pool does not undo the change.
    if (what == "configure") {
      for (ProviderKind kind : kKinds) {
        const TypedProvider& t = typed[index_of(kind)];
        if (t.mode == TypedProvider::Mode::Keep) continue;
        if (auto saved = settings.set(kind, plan.tested[index_of(kind)]); !saved) {
          log::error(kTarget, "{}", saved.error().text);
          return error_reply(503, "store_unavailable", "the provider settings cannot be saved");
        }
        // The key stays out of the log, and the endpoint cannot bring credentials in since
        // checked_endpoint refuses them.
        log::info(
            kTarget, "administrator {} the {} provider{}", t.mode == TypedProvider::Mode::Set ? "set" : "removed",
            provider_kind_name(kind),
            t.mode == TypedProvider::Mode::Set ? " at " + t.config.endpoint + " (model " + t.config.model + ")" : "");
      }
    }
  } else if (what != "test-saved") {
    return error_reply(404, "not_found", "no such endpoint");
  }

  HttpResponse response;
  RecognitionService* recognition = &recognition_;
  const bool configure = what == "configure";
  // Runs after handle has returned, so the plan is copied in and the service is held by pointer;
  // that service must outlive the job.
  response.deferred = [recognition, plan, configure](const std::function<void(HttpResponse)>& send) {
    auto run = [recognition, plan, configure, send]() {
      Json reply = Json::object();
      bool ok = true;
      for (ProviderKind kind : kKinds) {
        // A copy, since the captured plan is const here and the test status is written into it
        // below.
        std::optional<ProviderConfig> tested = plan.tested[index_of(kind)];
        if (plan.run[index_of(kind)]) {
          const std::string status = recognition->test(kind, tested);
          recognition->note_test(kind, tested, status);
          // A kind with nothing configured does not count as a failed test.
          if (status != "ok" && status != "not_configured") ok = false;
          if (tested) tested->last_test_status = status;
        }
        // A stored provider is shown as it is stored now (with the result
        // just noted); a typed one as it was tested.
        const auto now_stored = recognition->settings().get(kind);
        const bool is_stored = tested && now_stored && now_stored->same_target(*tested);
        reply[provider_kind_name(kind)] = recognition->status_of(kind, is_stored ? now_stored : tested);
      }
      // For "configure", ok reports that the settings were saved; a failing test shows only in the
      // entry of its kind.
      reply["ok"] = configure || ok;
      send(json_reply(200, reply));
    };
    if (!recognition->provider_pool().try_post(run)) {
      send(error_reply(503, "busy", std::string(kBusyText)));
    }
  };
  return response;
}

}  // namespace murla::server
