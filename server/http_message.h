#pragma once
// A request and its reply as the workspace server's handlers see them,
// independent of the network layer, and the JSON replies they answer with.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "server/workspace_store.h"

namespace murla::server {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_address;
  // The member credential found from the headers, before the body was read.
  std::optional<Credential> credential;
  // The administrator's credentials were checked from the headers, before
  // the body was read.
  bool administrator = false;

  // The first value of the header (names compare in any letter case).
  std::string header(std::string_view name) const;
  std::string path() const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::filesystem::path> file;  // sent as the body instead of `body`
  // Test faults carried out by the network layer.
  int delay_ms = 0;
  bool drop = false;
  bool chunked = false;
  // Set for an answer that comes later (a provider test): the network layer
  // calls it once with a function that sends the answer, from any thread;
  // the other fields are then unused.
  std::function<void(std::function<void(HttpResponse)> send)> deferred;
};

// Text of a JSON error reply: {"error": code, "message": message}.
HttpResponse json_reply(int status, const Json& body);
HttpResponse error_reply(int status, std::string_view code, std::string_view message);

// 503 "store_unavailable", the store's failure logged.
HttpResponse store_failure(const Error& error);

}  // namespace murla::server
