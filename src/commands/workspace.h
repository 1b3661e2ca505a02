#pragma once
// The workspace commands: the trusted origin and the credential, stream
// tickets, the workspace status, enrollment by invite code, and the built-in
// recognition test clip. Network commands run on the network pool.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/version.h"
#include "bridge/command.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform::keyring {
class Keyring;
}

namespace murla::commands::workspace {

using platform::keyring::Keyring;

inline constexpr std::string_view kClientVersion = kVersion;
inline constexpr std::string_view kInviteAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

struct EnrolledWorkspace {
  std::string name;
  std::string role;
  std::string user_id;
  std::string user_name;
};

// {name, role, user_id, user_name}, in this order.
Json to_json(const EnrolledWorkspace& workspace);

// Drops blanks and "-", upper-cases; nullopt unless 12 characters of the
// invite alphabet remain.
std::optional<std::string> normalize_invite_code(std::string_view code);
// Splits at white space and joins with single spaces; "{label}格式无效" when
// the result is empty, longer than `max_chars` characters or holds a control
// character.
Result<std::string> checked_enrollment_label(std::string_view text, std::string_view label, std::size_t max_chars);
// The reply's token and workspace, when the reply passes every check.
struct Enrollment {
  std::string token;
  EnrolledWorkspace workspace;
};
Result<Enrollment> parse_enrollment_response(std::string_view body);
// A ticket or token: 40 to 256 characters from A-Z, a-z, 0-9, "_" and "-".
bool is_wire_secret(std::string_view text);

Result<std::string> request_workspace_stream_ticket(Keyring& keyring, murla::storage::Storage& store,
                                                    std::string_view base_url);
Result<Json> get_workspace_status(Keyring& keyring, murla::storage::Storage& store, std::string_view base_url);

struct EnrollmentInput {
  std::string base_url;
  std::string invite_code;
  std::string user_name;
  std::string device_label;
};
Result<EnrolledWorkspace> enroll_workspace(Keyring& keyring, murla::storage::Storage& store,
                                           const EnrollmentInput& input);

// The built-in test clip (a 16 kHz mono 16-bit WAV file) in standard base64.
std::string test_audio_b64();

}  // namespace murla::commands::workspace

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::workspace::ops {

bridge::CommandOutcome set_trusted_backend_url(bridge::CommandCall& call);
bridge::CommandOutcome reset_trusted_backend_url(bridge::CommandCall& call);
bridge::CommandOutcome set_workspace_token(bridge::CommandCall& call);
bridge::CommandOutcome delete_workspace_token(bridge::CommandCall& call);
bridge::CommandOutcome has_workspace_token(bridge::CommandCall& call);
bridge::CommandOutcome request_workspace_stream_ticket(bridge::CommandCall& call);
bridge::CommandOutcome get_workspace_status(bridge::CommandCall& call);
bridge::CommandOutcome enroll_workspace(bridge::CommandCall& call);
bridge::CommandOutcome get_test_audio_b64(bridge::CommandCall& call);

}  // namespace murla::commands::workspace::ops
