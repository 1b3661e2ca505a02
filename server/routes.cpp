/*
 * Lists the workspace server's endpoints as a compile-time table and hands out a view of it. Each
 * row ties a method and path to the access it needs, its body limit and a captureless lambda that
 * passes the parts of the call its handler wants. find_route walks the rows in order and takes the
 * first one whose path and method both fit, so a row with a literal path has to stand before a
 * wildcard that would match it too. Rows that share a path must also share their access, because a
 * lookup judges the path by its first row.
 */
#include "server/routes.h"

#include "base/admin_proof.h"

namespace murla::server {
namespace {

using H = WorkspaceHandlers;
using C = RouteCall;

// Rows with this access take the small body limit of 16 KiB, so a caller without a credential has
// no large body accepted.
constexpr Access kAnyone = Access::Anyone;
// A row with this access needs a lambda with the third parameter, the credential. The Route
// constructors are consteval and check the pairing, so a mismatch stops the build instead of
// failing at run time.
constexpr Access kMember = Access::Member;
constexpr Access kAdmin = Access::Administrator;

// A Member row's handler takes the caller's credential as well.
constexpr Route<H> kRoutes[] = {
    {"GET", "/healthz", kAnyone, kSmallBodyLimit, [](H& h, const C&) { return h.health(); }},
    {"POST", "/api/v1/enrollment/exchange", kAnyone, kSmallBodyLimit,
     [](H& h, const C& c) { return h.enroll(c.request); }},

    // A member's own device.
    {"POST", "/api/v1/workspace/stream-ticket", kMember, kDefaultBodyLimit,
     [](H& h, const C&, const Credential& m) { return h.stream_ticket(m); }},
    {"GET", "/api/v1/workspace/status", kMember, kDefaultBodyLimit,
     [](H& h, const C&, const Credential& m) { return h.workspace_status(m); }},
    {"GET", kStreamPath, Access::StreamTicket, kSmallBodyLimit,
     [](H&, const C&) { return error_reply(426, "upgrade_required", "this path takes WebSocket connections"); }},
    {"DELETE", "/api/v1/transcript-sessions/{id}", kMember, kDefaultBodyLimit,
     [](H& h, const C& c, const Credential& m) { return h.delete_transcript_session(m, c.arg); }},
    {"POST", "/api/v1/transcript-sessions/{id}/events", kMember, kDefaultBodyLimit,
     [](H& h, const C& c, const Credential& m) { return h.transcript_events(c.request, m, c.arg); }},
    {"POST", "/api/v1/feedback/tickets", kMember, kFeedbackBodyLimit,
     [](H& h, const C& c, const Credential& m) { return h.create_feedback(c.request, m); }},
    {"GET", "/api/v1/feedback/tickets/{id}", kMember, kDefaultBodyLimit,
     [](H& h, const C& c, const Credential& m) { return h.feedback_status(m, c.arg, false); }},
    {"POST", "/api/v1/feedback/tickets/{id}/withdraw", kMember, kDefaultBodyLimit,
     [](H& h, const C& c, const Credential& m) { return h.feedback_status(m, c.arg, true); }},

    // Updates (the manifest's row comes before the images').
    {"GET", "/api/desktop-updates/macos/arm64/manifest", kAnyone, kSmallBodyLimit,
     [](H& h, const C&) { return h.update_manifest(); }},
    {"GET", "/api/desktop-updates/macos/arm64/*", kAnyone, kSmallBodyLimit,
     [](H& h, const C& c) { return h.update_image(c.arg); }},

    // Administration.
    {"POST", admin_proof::kChallengePath, Access::AdministratorChallenge, kSmallBodyLimit,
     [](H& h, const C&) { return h.admin_challenge(); }},
    {"POST", "/api/v1/admin/providers/configure", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.provider_action("configure", c.request); }},
    {"POST", "/api/v1/admin/providers/test", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.provider_action("test", c.request); }},
    {"POST", "/api/v1/admin/providers/test-saved", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.provider_action("test-saved", c.request); }},
    {"GET", "/api/v1/admin/invites", kAdmin, kDefaultBodyLimit, [](H& h, const C&) { return h.list_invites(); }},
    {"POST", "/api/v1/admin/invites", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.create_invite(c.request); }},
    {"DELETE", "/api/v1/admin/invites/{id}", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.revoke_invite(c.arg); }},
    {"GET", "/api/v1/admin/members", kAdmin, kDefaultBodyLimit, [](H& h, const C&) { return h.list_members(); }},
    {"POST", "/api/v1/admin/members/{id}/role", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.set_member_role(c.request, c.arg); }},
    {"DELETE", "/api/v1/admin/members/{id}", kAdmin, kDefaultBodyLimit,
     [](H& h, const C& c) { return h.revoke_member(c.arg); }},
};

}  // namespace

// The view refers to a constexpr array with static storage, so it stays valid for the whole run
// and may be kept by the caller.
std::span<const Route<WorkspaceHandlers>> workspace_routes() { return kRoutes; }

}  // namespace murla::server
