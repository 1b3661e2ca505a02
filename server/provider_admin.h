#pragma once
// The administrator's provider endpoints under "/api/v1/admin/providers/":
// "configure" stores what was typed (a blank key keeps the stored key of the
// same endpoint) and tests it, "test" tries what was typed without storing
// it, "test-saved" tries what is stored. Tests call the providers for real
// (a second of silence for speech recognition, a short chat for the language
// model) on the provider pool, so the answer comes later and no network
// thread waits for it. Replies carry statuses, never a key.

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "server/provider_store.h"

namespace murla::server {

class RecognitionService;
struct HttpRequest;
struct HttpResponse;

// What a configure or test body says about one provider.
struct TypedProvider {
  enum class Mode { Keep, Remove, Set };
  Mode mode = Mode::Keep;
  ProviderConfig config;
};

// Reads `body[kind]`: absent or {} keeps, null removes, an object sets. The
// error text names the field at fault.
Result<TypedProvider> read_typed_provider(const Json& body, ProviderKind kind,
                                          const std::optional<ProviderConfig>& stored);

class ProviderAdmin {
 public:
  explicit ProviderAdmin(RecognitionService& recognition) : recognition_(recognition) {}

  // `what` is "configure", "test" or "test-saved"; the request has passed
  // the administrator's check.
  HttpResponse handle(const std::string& what, const HttpRequest& request);

 private:
  RecognitionService& recognition_;
};

}  // namespace murla::server
