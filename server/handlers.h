#pragma once
// The workspace server's endpoints as business rules: enrolment, stream
// tickets, the workspace status, transcript sessions, feedback tickets,
// updates and administration. The route table (routes.h) says which one
// answers a request and who may call it; the router (api.h) checks that
// before it calls one. The cross-origin checks and the test control stay out
// of here.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "server/failure_limiter.h"
#include "server/http_message.h"
#include "server/provider_admin.h"
#include "server/recognition_service.h"
#include "server/workspace_store.h"

namespace murla::server {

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

// Administrator challenges (see base/admin_proof.h): one-use nonces, valid
// for 60 seconds; of many outstanding at once the oldest give way.
class ChallengeBook {
 public:
  static constexpr std::int64_t kLifetimeMs = 60000;
  static constexpr std::size_t kMaxOutstanding = 256;
  std::string issue();
  // Whether the nonce was issued and is still valid; it is spent either way.
  bool redeem(std::string_view nonce);

 private:
  std::mutex mutex_;
  std::map<std::string, std::int64_t, std::less<>> expiry_;
};

class WorkspaceHandlers {
 public:
  static constexpr std::string_view kStreamProtocol = "murla.v1";

  WorkspaceHandlers(ApiConfig config, WorkspaceStore& store, RecognitionService& recognition);

  // The member credential of the request's bearer token, if valid; the one
  // noted on the request when there is one.
  std::optional<Credential> bearer(const HttpRequest& request);
  // The refusal of any request to the administration where it is off or
  // when it comes from another site; none when it may go on.
  std::optional<HttpResponse> administration_refusal(const HttpRequest& request) const;
  // The refusal of an administrator request (as above, held back or wrong
  // credentials), none when it may go on. A proof's nonce is spent by the
  // check.
  std::optional<HttpResponse> admin_gate(const HttpRequest& request);

  // The endpoints. Those of members are called with the caller's
  // credential, those of the administrator once the caller passed the gate.
  HttpResponse health();
  HttpResponse enroll(const HttpRequest& request);
  HttpResponse stream_ticket(const Credential& credential);
  HttpResponse workspace_status(const Credential& credential);
  HttpResponse transcript_events(const HttpRequest& request, const Credential& credential,
                                 const std::string& session_id);
  HttpResponse delete_transcript_session(const Credential& credential, const std::string& session_id);
  HttpResponse create_feedback(const HttpRequest& request, const Credential& credential);
  HttpResponse feedback_status(const Credential& credential, const std::string& ticket_id, bool withdraw);
  HttpResponse update_manifest();
  HttpResponse update_image(const std::string& file_name);
  HttpResponse admin_challenge();
  // `what` is "configure", "test" or "test-saved" (provider_admin.h).
  HttpResponse provider_action(const std::string& what, const HttpRequest& request);
  HttpResponse list_invites();
  HttpResponse create_invite(const HttpRequest& request);
  HttpResponse revoke_invite(const std::string& invite_id);
  HttpResponse list_members();
  HttpResponse set_member_role(const HttpRequest& request, const std::string& credential_id);
  HttpResponse revoke_member(const std::string& credential_id);
  // The streaming upgrade's subprotocols and ticket: `grant` with the
  // ticket's credential, or the reply that refuses it.
  std::variant<StreamGrant, HttpResponse> redeem_stream_ticket(const HttpRequest& request, StreamGrant grant);

 private:
  bool admin_ok(const HttpRequest& request);

  ApiConfig config_;
  WorkspaceStore& store_;
  RecognitionService& recognition_;
  ProviderAdmin providers_;
  TicketBook tickets_;
  ChallengeBook challenges_;
  FailureLimiter enrollment_failures_;
  FailureLimiter admin_failures_;
};

// A member or device name as the enrollment accepts it: blanks collapsed to
// single spaces, 1 to `max_chars` characters, no control characters; empty
// when refused.
std::string checked_label(std::string_view text, std::size_t max_chars);

}  // namespace murla::server
