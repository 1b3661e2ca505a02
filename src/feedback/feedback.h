#pragma once
// Feedback tickets as records: a member's report with a sanitised
// diagnostic summary and up to five screenshots, read from the page and
// checked against the submission's rules; the wire form the workspace
// backend takes, and its replies read back into records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feedback_rules.h"
#include "base/json.h"
#include "base/result.h"

namespace murla::feedback {

using feedback_rules::kMaxImageBytes;
using feedback_rules::kMaxImages;
using feedback_rules::kMaxImagesBytes;

inline constexpr std::string_view kInvalidContent = "反馈内容格式无效";
inline constexpr std::string_view kInvalidTicketId = "反馈工单号无效";
inline constexpr std::string_view kMalformedReply = "Murla 反馈响应格式无效";

struct FeedbackDiagnosticModule {
  std::string module;
  std::uint64_t count = 0;
};

struct FeedbackDiagnosticSummary {
  std::string generated_at;
  std::string issue_window_label;
  std::string platform;
  std::string app_version;
  std::uint64_t files_scanned = 0;
  std::uint64_t total_timeline_entries = 0;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::vector<FeedbackDiagnosticModule> modules;
  std::vector<std::string> trace_ids;
};

struct FeedbackImage {
  std::string mime_type;
  std::uint64_t size = 0;  // the byte count the page claims
  std::vector<std::uint8_t> data;
};

struct FeedbackSubmission {
  std::string idempotency_key;
  std::string category;
  std::string severity;
  std::string occurrence;
  std::string description;
  std::string client_version;
  std::string platform;
  FeedbackDiagnosticSummary diagnostic_summary;
  std::vector<FeedbackImage> images;
};

struct FeedbackAttachmentStatus {
  std::string attachment_id;
  std::string mime_type;
  std::uint64_t byte_size = 0;
  std::int64_t created_at = 0;
};

struct FeedbackTicketReceipt {
  std::string ticket_id;
  std::string status;
  std::int64_t created_at = 0;
};

struct FeedbackTicketStatus {
  std::string ticket_id;
  std::string category;
  std::string severity;
  std::string status;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<FeedbackAttachmentStatus> attachments;
};

// {ticketId, status, createdAt} and {ticketId, category, severity, status,
// createdAt, updatedAt, attachments: [{attachmentId, mimeType, byteSize,
// createdAt}]}, in these orders.
Json to_json(const FeedbackTicketReceipt& receipt);
Json to_json(const FeedbackTicketStatus& status);

// Reads the `data` argument of submit_feedback. Every key is required and a
// key that is not listed is refused ("unknown field `x`"), except inside an
// image, where unknown keys are ignored. The error is the reader's message.
Result<FeedbackSubmission> read_submission(const Json& value);

// The submission's rules, checked in order: the fields ("反馈内容格式无效"),
// then the summary ("诊断摘要格式无效"), then the images.
Status validate_submission(const FeedbackSubmission& submission);
// After trimming: 10 to 8000 characters, each a tab, a line break or U+0020
// and above outside U+007F..U+009F.
bool valid_description(std::string_view description);
// Three non-empty groups of ASCII digits joined by ".".
bool valid_version(std::string_view version);
Status validate_diagnostics(const FeedbackDiagnosticSummary& summary, std::string_view client_version);
Status validate_images(const std::vector<FeedbackImage>& images);

// The wire form the backend takes, in its member order; each image's bytes
// are released as soon as they are encoded.
Json wire_submission(FeedbackSubmission&& submission);

// "FB-" followed by 8 to 32 characters from A-Z, 0-9 and "-".
bool is_ticket_id(std::string_view text);

enum class FeedbackEndpoint { Create, Status, Withdraw };
// "/api/v1/feedback/tickets", ".../{id}" and ".../{id}/withdraw".
std::string endpoint_path(FeedbackEndpoint endpoint, std::string_view ticket_id = {});

// The backend's replies read into the page's records; a reply without the
// required members is "Murla 反馈响应格式无效", one with a ticket id that is
// not valid "反馈工单号无效".
Result<FeedbackTicketReceipt> receipt_from_wire(const Json& reply);
Result<FeedbackTicketStatus> status_from_wire(const Json& reply);

}  // namespace murla::feedback
