#pragma once
// Feedback tickets on the workspace backend: a submission is sent as a
// ticket, whose status can then be read and which can be withdrawn. Nothing
// about a ticket is kept locally. The three commands run on the network pool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "bridge/command.h"
#include "feedback/feedback.h"

namespace murla::storage {
class Storage;
}
namespace murla::platform::keyring {
class Keyring;
}

namespace murla::commands::feedback {

using murla::feedback::FeedbackEndpoint;
using murla::feedback::FeedbackSubmission;
using murla::feedback::FeedbackTicketReceipt;
using murla::feedback::FeedbackTicketStatus;
using platform::keyring::Keyring;

inline constexpr std::size_t kMaxReplyBytes = 1048576;

// The one authenticated request of the three commands: the trusted-origin
// check, the credential, a 20 s request without redirects, and the status
// table. Answers the 2xx reply's JSON, or "Murla 反馈响应格式无效" when it is
// none.
Result<Json> feedback_request(Keyring& keyring, murla::storage::Storage& store, std::string_view base_url,
                              FeedbackEndpoint endpoint, std::string_view ticket_id, std::optional<std::string> body);

// The commands' work.
Result<FeedbackTicketReceipt> submit_feedback(Keyring& keyring, murla::storage::Storage& store,
                                              std::string_view base_url, FeedbackSubmission submission);
Result<FeedbackTicketStatus> get_feedback_ticket(Keyring& keyring, murla::storage::Storage& store,
                                                 std::string_view base_url, std::string_view ticket_id);
Result<FeedbackTicketStatus> withdraw_feedback_ticket(Keyring& keyring, murla::storage::Storage& store,
                                                      std::string_view base_url, std::string_view ticket_id);

}  // namespace murla::commands::feedback

// The operations of this group's commands, as the command table lists them.
namespace murla::commands::feedback::ops {

bridge::CommandOutcome submit_feedback(bridge::CommandCall& call);
bridge::CommandOutcome get_feedback_ticket(bridge::CommandCall& call);
bridge::CommandOutcome withdraw_feedback_ticket(bridge::CommandCall& call);

}  // namespace murla::commands::feedback::ops
