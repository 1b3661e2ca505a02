// Requests to the workspace server: the method, the target with its path
// and query, the headers and the body, as the network layer hands them over
// after reading the request line. Every input gets a fresh store with one
// enrolled device (token "fuzz-device-token") and one open invite (code
// "FUZZ2345ABCD"), and an administrator "admin" with password "fuzz-secret",
// so that the inputs reach past authentication. The request is admitted from
// its head first, as the network layer does, then answered. Whatever the
// request, the server answers with a valid status, a JSON reply is valid
// JSON, and a streaming upgrade is either granted to the enrolled device or
// refused.
//
// Input: method NUL target NUL headers ("Name: value" lines) NUL body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "base/clock.h"
#include "base/json.h"
#include "base/logging.h"
#include "fuzz/fuzz_support.h"
#include "server/api.h"
#include "server/provider_store.h"
#include "server/recognition_service.h"
#include "server/recognizer.h"
#include "server/secrets.h"
#include "server/workspace_store.h"
#include "support/temp_dir.h"

namespace {

using namespace murla::server;

constexpr const char* kDeviceToken = "fuzz-device-token";

murla::server::HttpRequest read_request(std::string_view input) {
  auto [method, rest] = murla::fuzzing::split_at_nul(input);
  auto [target, rest2] = murla::fuzzing::split_at_nul(rest);
  auto [headers, body] = murla::fuzzing::split_at_nul(rest2);
  HttpRequest request;
  request.method = std::string(method);
  request.target = std::string(target);
  request.body = std::string(body);
  request.remote_address = "127.0.0.1";
  while (!headers.empty()) {
    const auto end = headers.find('\n');
    const std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view{} : headers.substr(end + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return request;
}

void check_reply(const HttpResponse& response) {
  if (response.deferred) return;  // a provider test, answered later by the network layer
  FUZZ_CHECK(response.status >= 100 && response.status <= 599);
  for (const auto& [name, value] : response.headers) {
    FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos);
    if (name == "Content-Type" && value == "application/json" && !response.file) {
      FUZZ_CHECK(murla::parse_json(response.body).has_value());
    }
  }
}

// The built-in engine and the provider settings outlive the inputs: neither
// keeps anything a request could change except the providers, which only an
// administrator's save changes (and that answers later, so it never runs here).
struct Engines {
  murla::testing::TempDir folder;
  std::shared_ptr<ScriptBook> scripts = std::make_shared<ScriptBook>();
  ScriptedRecognizer recognizer{scripts};
  std::unique_ptr<ProviderStore> providers;
  std::unique_ptr<RecognitionService> recognition;

  Engines() {
    murla::log::init("error", false);
    auto opened = ProviderStore::open(folder.path());
    if (!opened) std::abort();
    providers = std::move(*opened);
    recognition = std::make_unique<RecognitionService>(recognizer, *providers,
                                                       RecognitionOptions{.decode_threads = 1, .provider_threads = 1});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Engines engines;
  const HttpRequest request = read_request(murla::fuzzing::as_text(data, size));

  const murla::testing::TempDir folder;
  auto store = WorkspaceStore::open(folder.path());
  if (!store) std::abort();
  const auto now = murla::now_seconds();
  if (!(*store)->create_invite(sha256_hex("FUZZ2345ABCD"), "fuzz", 1, now + 3600)) std::abort();
  if (!(*store)->create_invite(sha256_hex("DEVC2345ABCD"), "device", 1, now + 3600)) std::abort();
  auto device = (*store)->redeem_invite(sha256_hex("DEVC2345ABCD"), sha256_hex(kDeviceToken), "Fuzz", "fuzz", now);
  if (!device || !*device) std::abort();

  ApiConfig config;
  config.admin_user = "admin";
  config.admin_password = "fuzz-secret";
  config.allowed_origins = {"murla://localhost"};
  config.allowed_hosts = {"localhost", "127.0.0.1", "[::1]"};
  WorkspaceApi api(std::move(config), **store, *engines.recognition);

  HttpRequest head = request;
  head.body.clear();
  auto admitted = api.admit(head, !request.body.empty());
  if (const auto* refused = std::get_if<HttpResponse>(&admitted)) {
    check_reply(*refused);
    return 0;
  }
  if (request.body.size() > std::get<std::size_t>(admitted)) {
    check_reply(api.too_large(head));
    return 0;
  }
  head.body = request.body;
  check_reply(api.handle(head));
  if (request.path() == kStreamPath) {
    auto upgrade = api.authorize_stream(request);
    if (const auto* grant = std::get_if<StreamGrant>(&upgrade)) {
      FUZZ_CHECK(grant->credential_id == (*device)->credential_id);
    } else {
      check_reply(std::get<HttpResponse>(upgrade));
    }
  }
  return 0;
}
