/*
 * Joins this device to the built-in workspace server from the command line. The run function goes
 * step by step and stops at the first failure: open the store, check the configured origin, find
 * or start a server, read the administrator password, trade it for an invite code, and enroll with
 * that code. Each administrator request first fetches a nonce and carries a proof computed from
 * it. The order matters: nothing derived from the password leaves this process until the origin
 * and the answering server have been checked.
 */
#include "main/enroll.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>

#include "base/admin_proof.h"
#include "base/data_dir.h"
#include "base/json.h"
#include "commands/backend_origin.h"
#include "commands/workspace.h"
#include "main/builtin_workspace.h"
#include "main/handover.h"
#include "net/http.h"
#include "platform/keyring/keyring.h"
#include "storage/storage.h"

namespace murla::enroll {
namespace {

// Returns the exit status 1, so a caller can print and leave in one statement.
int fail(const std::string& text) {
  std::fprintf(stderr, "murla --enroll: %s\n", text.c_str());
  return 1;
}

// The Authorization of one administrator request: a proof of the password
// against a fresh challenge of the server, never the password itself.
Result<std::string> admin_authorization(const std::string& origin, const std::string& password,
                                        const std::string& method, std::string_view path) {
  // Every call asks for a new challenge, so one administrator request costs two round trips.
  net::HttpRequest request;
  request.method = "POST";
  request.url = origin + std::string(admin_proof::kChallengePath);
  request.headers = {{"Cache-Control", "no-store"}};
  auto reply = net::perform(request);
  if (!reply) return make_error("no answer from the workspace server at " + origin + ": " + reply.error().detail);
  if (reply->status < 200 || reply->status > 299) {
    return make_error("the workspace server gave no administrator challenge: HTTP " + std::to_string(reply->status));
  }
  auto json = parse_json(reply->body);
  // The object test comes before the key lookup, so a reply that is an array or a plain string
  // ends in the error below.
  if (!json || !json->is_object() || !(*json)["nonce"].is_string()) {
    return make_error("the workspace server's administrator challenge is not understood");
  }
  // The method and path go into the proof with the nonce, so they must be the ones the caller then
  // requests; create_invite passes "POST" and the same kPath it puts in its URL.
  const std::string nonce = (*json)["nonce"].get<std::string>();
  return admin_proof::authorization(nonce,
                                    admin_proof::proof(password, builtin_workspace::kAdminUser, nonce, method, path));
}

// A one-use invite code from the server's administrator API.
Result<std::string> create_invite(const std::string& origin, const std::string& password) {
  constexpr std::string_view kPath = "/api/v1/admin/invites";
  auto authorization = admin_authorization(origin, password, "POST", kPath);
  if (!authorization) return authorization.take_error();
  net::HttpRequest request;
  request.method = "POST";
  request.url = origin + std::string(kPath);
  request.headers = {
      {"Authorization", *authorization}, {"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
  // The code lasts 600 seconds, ten minutes, and serves one use, which is enough because run
  // redeems it straight away.
  request.body = compact_json(Json{{"label", "murla --enroll"}, {"expires_in_seconds", 600}, {"max_uses", 1}});
  auto reply = net::perform(request);
  if (!reply) return make_error("no answer from the workspace server at " + origin + ": " + reply.error().detail);
  // Tested before the general range check, which would otherwise report a refused password as a
  // failure to make the code.
  if (reply->status == 401 || reply->status == 403) {
    return make_error("the workspace server at " + origin +
                      " did not accept the administrator password kept in its data folder");
  }
  if (reply->status < 200 || reply->status > 299) {
    return make_error("the workspace server could not make an invite code: HTTP " + std::to_string(reply->status));
  }
  auto json = parse_json(reply->body);
  if (!json || !json->is_object() || !(*json)["code"].is_string()) {
    return make_error("the workspace server's invite reply is not understood");
  }
  return (*json)["code"].get<std::string>();
}

}  // namespace

std::string default_member_name() {
  // Holds the strings that the entry's pointers refer to, so it must outlive every read of them;
  // the returned names are copies.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  // The call can return 0 with no entry found, so both are tested; an error, such as an entry too
  // large for the buffer, ends in the fallback name.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    const std::string gecos = found->pw_gecos ? found->pw_gecos : "";
    // "Full Name,Room 4" gives "Full Name". Without a comma find returns npos and substr keeps the
    // whole field.
    std::string full_name = gecos.substr(0, gecos.find(','));
    if (!full_name.empty()) return full_name;
    if (found->pw_name && *found->pw_name) return found->pw_name;
  }
  return "Murla user";
}

std::string default_device_label() {
  // One byte less than the buffer is offered, so the last zero stays in place and ends the text
  // even if a long name is cut without a terminator.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0') return host.data();
  return "this computer";
}

int run(const std::optional<std::string>& member_name) {
  const auto data_dir = application_data_dir();
  auto opened = storage::Storage::open(data_dir / "murla.db");
  if (!opened) return fail("cannot open Murla's store: " + opened.error().text());
  auto& store = *opened.value();

  const std::string origin = commands::storage::trusted_origin_text(store);
  // The texts must match exactly. The password read below belongs to the local server's data
  // folder, so another origin has to be joined by token or invite code.
  if (origin != commands::storage::kDefaultBackendBaseUrl) {
    return fail("Murla's workspace address is " + origin + ", not the built-in server " +
                std::string(commands::storage::kDefaultBackendBaseUrl) +
                "; join that workspace on Murla's team workspace page with the token or invite code its "
                "administrator gives you");
  }

  // The server: the one running at the built-in address, else the installed
  // one, for as long as the enrolment takes.
  std::unique_ptr<builtin_workspace::ChildProcess> started;
  if (builtin_workspace::port_answers(builtin_workspace::kPort, std::chrono::milliseconds(500))) {
    // An answer on the port does not show who is listening, so the server is checked before the
    // password is read or any proof is sent.
    if (auto own = builtin_workspace::check_own_server(); !own) {
      return fail(own.error().text + "; the administrator password is not sent there");
    }
  } else {
    // An unknown executable path is passed on as no installation rather than ending the run here;
    // the null result below decides.
    const auto executable = handover::current_executable();
    const auto installed = executable ? platform::installation_of(*executable) : std::nullopt;
    started = builtin_workspace::start_for_origin(origin, installed, data_dir);
    if (!started) {
      return fail("nothing answers at " + origin +
                  " and no installed murla-workspace-server could be started beside this program; start "
                  "Murla (or, from a source tree, scripts/run) and try again");
    }
    // A started process may not be listening yet, and the challenge request would fail; it gets up
    // to 30 seconds.
    if (!builtin_workspace::wait_until_serving(*started, std::chrono::seconds(30))) {
      return fail("the workspace server " + std::to_string(started->pid()) + " did not start serving at " + origin);
    }
  }

  // The folder is derived from the same data_dir that was handed to the server when it was started
  // here.
  auto password = builtin_workspace::read_admin_password(builtin_workspace::data_dir_for(data_dir));
  if (!password) return fail("the workspace server's administrator password is missing: " + password.error().text);
  auto invite = create_invite(origin, *password);
  if (!invite) return fail(invite.error().text);

  // value_or tests only for presence, so an empty name given explicitly is passed on unchanged.
  const commands::workspace::EnrollmentInput input{origin, *invite, member_name.value_or(default_member_name()),
                                                   default_device_label()};
  auto enrolled = commands::workspace::enroll_workspace(platform::keyring::secret_service(), store, input);
  if (!enrolled) {
    std::fprintf(stderr, "murla --enroll: %s\n", enrolled.error().text.c_str());
    // The keyring failure is recognised by the opening words of its message, so this prefix must
    // change together with that text. Both branches return 1; only the hint differs.
    if (!enrolled.error().text.starts_with("无法将团队凭据写入")) return 1;
    std::fprintf(stderr,
                 "Murla keeps the workspace credential in the desktop's keyring (the Secret Service, such as "
                 "GNOME Keyring): run this inside your desktop session, with the keyring running and unlocked.\n");
    return 1;
  }
  std::printf("Enrolled %s (device %s) in the workspace \"%s\" at %s.\n", enrolled->user_name.c_str(),
              input.device_label.c_str(), enrolled->name.c_str(), origin.c_str());
  std::printf("The credential is in the keyring (service com.murla.desktop, account workspace-token).\n");
  return 0;
}

}  // namespace murla::enroll
