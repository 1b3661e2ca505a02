#pragma once
// Every HTTP exchange of the workspace server, independent of the network
// layer: a request in, a reply out. The WebSocket upgrade of the streaming
// path is checked here too; the session behind it is StreamSession.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "server/control.h"
#include "server/failure_limiter.h"
#include "server/provider_admin.h"
#include "server/recognition_service.h"
#include "server/recognizer.h"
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

// The update image the server offers, if any.
struct UpdateOffer {
  std::string version;
  std::filesystem::path file;
  std::string file_name;  // as served under the release path
  std::uint64_t size = 0;
  std::string sha512_hex;
  std::string release_date;
};

struct ApiConfig {
  std::string workspace_name = "Murla Workspace";
  std::optional<std::string> admin_user;
  std::optional<std::string> admin_password;
  std::vector<std::string> allowed_origins;  // CORS: the app's own origin and any added
  // Host names accepted in the Host header; empty accepts any (a listener
  // that is not on loopback).
  std::vector<std::string> allowed_hosts;
  std::optional<UpdateOffer> update;
  int failure_limit = 10;
};

// Streaming upgrade granted: whose ticket it was.
struct StreamGrant {
  std::string credential_id;
  bool drop_after_ready = false;
  std::int64_t drop_after_meeting_frames = 0;
  int delay_ms = 0;
};

// Stream tickets: single use, valid for 60 seconds, kept only as digests.
class TicketBook {
 public:
  static constexpr std::int64_t kLifetimeMs = 60000;
  std::string issue(const std::string& credential_id);
  // The credential the ticket was issued to; the ticket is spent either way.
  std::optional<std::string> redeem(std::string_view ticket);

 private:
  struct Entry {
    std::string credential_id;
    std::int64_t expires_at = 0;
  };
  void prune(std::int64_t now);
  std::mutex mutex_;
  std::map<std::string, Entry> tickets_;
};

class WorkspaceApi {
 public:
  WorkspaceApi(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition, ControlState* control,
               ScriptBook* scripts);

  HttpResponse handle(const HttpRequest& request);
  // The upgrade of "/api/v1/transcription/stream": a grant, or the reply that
  // refuses it.
  std::variant<StreamGrant, HttpResponse> authorize_stream(const HttpRequest& request);
  // Decides from the request line and headers alone, before any body is
  // read: the reply that refuses the request, or the most body bytes it may
  // send. Only a request with a valid credential (member, administrator or
  // control) may send more than a small body, and a body for an endpoint
  // that needs a member credential is refused at once without one. Notes the
  // member credential in `head`.
  std::variant<std::size_t, HttpResponse> admit(HttpRequest& head, bool body_follows);
  // The largest body accepted for the request line (413 above it).
  std::size_t body_limit(std::string_view method, std::string_view path) const;
  // Answers a request whose body was over the limit, with CORS headers.
  HttpResponse too_large(const HttpRequest& request);

  static constexpr std::string_view kStreamPath = "/api/v1/transcription/stream";
  static constexpr std::string_view kStreamProtocol = "murla.v1";

 private:
  HttpResponse route(const HttpRequest& request);
  HttpResponse control_route(const HttpRequest& request, const std::string& path);
  std::optional<HttpResponse> refuse_origin_or_host(const HttpRequest& request);
  void add_cors(const HttpRequest& request, HttpResponse& response) const;
  void record(const HttpRequest& request);
  std::optional<Credential> bearer(const HttpRequest& request);
  bool admin_ok(const HttpRequest& request);
  // The refusal of an administrator request (disabled, held back or wrong
  // credentials), none when it may go on.
  std::optional<HttpResponse> admin_gate(const HttpRequest& request);

  HttpResponse enroll(const HttpRequest& request);
  HttpResponse stream_ticket(const HttpRequest& request);
  HttpResponse workspace_status(const HttpRequest& request);
  HttpResponse transcript_events(const HttpRequest& request, const std::string& session_id);
  HttpResponse delete_transcript_session(const HttpRequest& request, const std::string& session_id);
  HttpResponse create_feedback(const HttpRequest& request);
  HttpResponse feedback_status(const HttpRequest& request, const std::string& ticket_id, bool withdraw);
  HttpResponse update_manifest();
  HttpResponse update_image(const std::string& file_name);
  HttpResponse admin(const HttpRequest& request, const std::string& rest);
  HttpResponse admin_action(const HttpRequest& request, const std::string& rest);

  ApiConfig config_;
  WorkspaceStore& store_;
  RecognitionService& recognition_;
  ProviderAdmin providers_;
  ControlState* control_;
  ScriptBook* scripts_;
  TicketBook tickets_;
  FailureLimiter enrollment_failures_;
  FailureLimiter admin_failures_;
};

// Text of a JSON error reply: {"error": code, "message": message}.
HttpResponse json_reply(int status, const Json& body);
HttpResponse error_reply(int status, std::string_view code, std::string_view message);

// A member or device name as the enrollment accepts it: blanks collapsed to
// single spaces, 1 to `max_chars` characters, no control characters; empty
// when refused.
std::string checked_label(std::string_view text, std::size_t max_chars);

}  // namespace murla::server
