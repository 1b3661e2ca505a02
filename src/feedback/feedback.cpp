#include "feedback/feedback.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/base64.h"
#include "base/feedback_rules.h"
#include "base/json_reader.h"
#include "base/text.h"

namespace murla::feedback {
namespace {

constexpr std::string_view kInvalidSummary = "诊断摘要格式无效";

using feedback_rules::kCategories;
using feedback_rules::kJpegSignature;
using feedback_rules::kOccurrences;
using feedback_rules::kPngSignature;
using feedback_rules::kSeverities;

// --- reading the page's records ---------------------------------------------

using json_reader::RecordForm;
using json_reader::RecordReader;

// The page's records: every key is required, and a key that is not listed
// is refused (an image's unknown keys are ignored).
constexpr std::array<std::string_view, 9> kSubmissionFields = {"idempotencyKey", "category",          "severity",
                                                               "occurrence",     "description",       "clientVersion",
                                                               "platform",       "diagnosticSummary", "images"};
constexpr std::array<std::string_view, 10> kSummaryFields = {
    "generatedAt",          "issueWindowLabel", "platform", "appVersion", "filesScanned",
    "totalTimelineEntries", "errors",           "warnings", "modules",    "traceIds"};
constexpr std::array<std::string_view, 2> kModuleFields = {"module", "count"};

constexpr RecordForm kSubmissionForm{.name = "FeedbackSubmission", .fields = kSubmissionFields, .refuse_unknown = true};
constexpr RecordForm kSummaryForm{
    .name = "FeedbackDiagnosticSummary", .fields = kSummaryFields, .refuse_unknown = true};
constexpr RecordForm kModuleForm{.name = "FeedbackDiagnosticModule", .fields = kModuleFields, .refuse_unknown = true};
constexpr RecordForm kImageForm{.name = "FeedbackImage"};

Result<FeedbackDiagnosticModule> read_module(const Json& value) {
  RecordReader r(value, kModuleForm);
  FeedbackDiagnosticModule module;
  module.module = r.text("module");
  module.count = r.u64("count");
  return r.finish(std::move(module));
}

Result<FeedbackDiagnosticSummary> read_summary(const Json& value) {
  RecordReader r(value, kSummaryForm);
  FeedbackDiagnosticSummary s;
  s.generated_at = r.text("generatedAt");
  s.issue_window_label = r.text("issueWindowLabel");
  s.platform = r.text("platform");
  s.app_version = r.text("appVersion");
  s.files_scanned = r.u64("filesScanned");
  s.total_timeline_entries = r.u64("totalTimelineEntries");
  s.errors = r.u64("errors");
  s.warnings = r.u64("warnings");
  s.modules = r.sequence<FeedbackDiagnosticModule>("modules", read_module);
  s.trace_ids = r.sequence<std::string>("traceIds", json_reader::read_as<std::string>);
  return r.finish(std::move(s));
}

Result<FeedbackImage> read_image(const Json& value) {
  RecordReader r(value, kImageForm);
  FeedbackImage image;
  image.mime_type = r.text("mimeType");
  image.size = r.u64("size");
  image.data = r.sequence<std::uint8_t>("data", json_reader::read_as<std::uint8_t>);
  return r.finish(std::move(image));
}

// --- the rules ----------------------------------------------------------------

// 1 to `max` characters, none of them a control character.
bool plain_label(std::string_view text, std::size_t max) {
  const auto points = code_points(text);
  return points && !points->empty() && points->size() <= max &&
         std::none_of(points->begin(), points->end(), is_control);
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool valid_idempotency_key(std::string_view key) {
  if (key.size() < feedback_rules::kIdempotencyKeyMinBytes || key.size() > feedback_rules::kIdempotencyKeyMaxBytes) {
    return false;
  }
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) {
  return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

// --- replies ------------------------------------------------------------------

// A wire reply: unknown members are ignored, a missing or ill-typed one (a
// null one included) makes the reply malformed.
constexpr RecordForm kReplyForm{.silent = true, .null_is_absent = false};

Result<FeedbackAttachmentStatus> attachment_from_wire(const Json& value) {
  RecordReader a(value, kReplyForm);
  FeedbackAttachmentStatus attachment;
  attachment.attachment_id = a.text("attachment_id");
  attachment.mime_type = a.text("mime_type");
  attachment.byte_size = a.u64("byte_size");
  attachment.created_at = a.i64("created_at");
  return a.finish(std::move(attachment));
}

}  // namespace

// --- records ------------------------------------------------------------------

Json to_json(const FeedbackTicketReceipt& receipt) {
  return Json{{"ticketId", receipt.ticket_id}, {"status", receipt.status}, {"createdAt", receipt.created_at}};
}

Json to_json(const FeedbackTicketStatus& status) {
  Json attachments = Json::array();
  for (const FeedbackAttachmentStatus& a : status.attachments) {
    attachments.push_back(Json{{"attachmentId", a.attachment_id},
                               {"mimeType", a.mime_type},
                               {"byteSize", a.byte_size},
                               {"createdAt", a.created_at}});
  }
  return Json{{"ticketId", status.ticket_id},         {"category", status.category},
              {"severity", status.severity},          {"status", status.status},
              {"createdAt", status.created_at},       {"updatedAt", status.updated_at},
              {"attachments", std::move(attachments)}};
}

Result<FeedbackSubmission> read_submission(const Json& value) {
  RecordReader r(value, kSubmissionForm);
  FeedbackSubmission s;
  s.idempotency_key = r.text("idempotencyKey");
  s.category = r.text("category");
  s.severity = r.text("severity");
  s.occurrence = r.text("occurrence");
  s.description = r.text("description");
  s.client_version = r.text("clientVersion");
  s.platform = r.text("platform");
  s.diagnostic_summary = r.nested<FeedbackDiagnosticSummary>("diagnosticSummary", read_summary);
  s.images = r.sequence<FeedbackImage>("images", read_image);
  return r.finish(std::move(s));
}

bool valid_description(std::string_view description) {
  const auto points = code_points(trim_unicode(description));
  if (!points || points->size() < 10 || points->size() > 8000) return false;
  return std::none_of(points->begin(), points->end(),
                      [](char32_t c) { return is_control(c) && c != '\t' && c != '\n' && c != '\r'; });
}

bool valid_version(std::string_view version) { return is_three_part_version(version); }

Status validate_diagnostics(const FeedbackDiagnosticSummary& s, std::string_view client_version) {
  constexpr std::uint64_t kMaxCount = 1000000;
  const bool valid =
      plain_label(s.generated_at, 64) && plain_label(s.issue_window_label, 80) && s.platform == "macos" &&
      s.app_version == client_version && s.files_scanned <= 10000 && s.total_timeline_entries <= kMaxCount &&
      s.errors <= kMaxCount && s.warnings <= kMaxCount && s.modules.size() <= 20 &&
      std::all_of(
          s.modules.begin(), s.modules.end(),
          [](const FeedbackDiagnosticModule& m) { return plain_label(m.module, 80) && m.count <= kMaxCount; }) &&
      s.trace_ids.size() <= 5 &&
      std::all_of(s.trace_ids.begin(), s.trace_ids.end(), [](const std::string& id) { return plain_label(id, 128); });
  if (!valid) return make_error(std::string(kInvalidSummary));
  return {};
}

Status validate_images(const std::vector<FeedbackImage>& images) {
  if (images.size() > kMaxImages) return make_error("最多只能提交 5 张截图");
  std::uint64_t total = 0;
  for (const FeedbackImage& image : images) {
    if (image.data.empty() || image.data.size() > kMaxImageBytes || image.size != image.data.size()) {
      return make_error("反馈截图大小无效");
    }
    const bool png = image.mime_type == "image/png" && starts_with(image.data, kPngSignature);
    const bool jpeg = image.mime_type == "image/jpeg" && starts_with(image.data, kJpegSignature);
    if (!png && !jpeg) return make_error("反馈截图类型无效");
    total += image.data.size();
    if (total > kMaxImagesBytes) return make_error("反馈截图总大小超过 20MB");
  }
  return {};
}

Status validate_submission(const FeedbackSubmission& s) {
  const bool fields_valid = valid_idempotency_key(s.idempotency_key) && one_of(kCategories, s.category) &&
                            one_of(kSeverities, s.severity) && one_of(kOccurrences, s.occurrence) &&
                            valid_description(s.description) && valid_version(s.client_version) &&
                            s.platform == "macos";
  if (!fields_valid) return make_error(std::string(kInvalidContent));
  if (auto summary = validate_diagnostics(s.diagnostic_summary, s.client_version); !summary) return summary;
  return validate_images(s.images);
}

Json wire_submission(FeedbackSubmission&& s) {
  const FeedbackDiagnosticSummary& d = s.diagnostic_summary;
  Json modules = Json::array();
  for (const FeedbackDiagnosticModule& m : d.modules) modules.push_back(Json{{"module", m.module}, {"count", m.count}});
  Json images = Json::array();
  for (FeedbackImage& image : s.images) {
    std::string encoded = encode_base64(image.data);
    std::vector<std::uint8_t>().swap(image.data);
    images.push_back(Json{{"mime_type", image.mime_type}, {"size", image.size}, {"data_base64", std::move(encoded)}});
  }
  return Json{{"idempotency_key", s.idempotency_key},
              {"category", s.category},
              {"severity", s.severity},
              {"occurrence", s.occurrence},
              {"description", std::string(trim_unicode(s.description))},
              {"client_version", s.client_version},
              {"platform", s.platform},
              {"diagnostic_summary", Json{{"generated_at", d.generated_at},
                                          {"issue_window_label", d.issue_window_label},
                                          {"platform", d.platform},
                                          {"app_version", d.app_version},
                                          {"files_scanned", d.files_scanned},
                                          {"total_timeline_entries", d.total_timeline_entries},
                                          {"errors", d.errors},
                                          {"warnings", d.warnings},
                                          {"modules", std::move(modules)},
                                          {"trace_ids", d.trace_ids}}},
              {"images", std::move(images)}};
}

bool is_ticket_id(std::string_view text) {
  if (text.size() < 11 || text.size() > 35 || !text.starts_with("FB-")) return false;
  return std::all_of(text.begin() + 3, text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string endpoint_path(FeedbackEndpoint endpoint, std::string_view ticket_id) {
  std::string path = "/api/v1/feedback/tickets";
  if (endpoint == FeedbackEndpoint::Create) return path;
  path += "/";
  path += ticket_id;
  if (endpoint == FeedbackEndpoint::Withdraw) path += "/withdraw";
  return path;
}

Result<FeedbackTicketReceipt> receipt_from_wire(const Json& reply) {
  RecordReader r(reply, kReplyForm);
  FeedbackTicketReceipt receipt;
  receipt.ticket_id = r.text("ticket_id");
  receipt.status = r.text("status");
  receipt.created_at = r.i64("created_at");
  if (!r.ok()) return make_error(std::string(kMalformedReply));
  if (!is_ticket_id(receipt.ticket_id)) return make_error(std::string(kInvalidTicketId));
  return receipt;
}

Result<FeedbackTicketStatus> status_from_wire(const Json& reply) {
  RecordReader r(reply, kReplyForm);
  FeedbackTicketStatus status;
  status.ticket_id = r.text("ticket_id");
  status.category = r.text("category");
  status.severity = r.text("severity");
  status.status = r.text("status");
  status.created_at = r.i64("created_at");
  status.updated_at = r.i64("updated_at");
  status.attachments = r.optional_sequence<FeedbackAttachmentStatus>("attachments", attachment_from_wire)
                           .value_or(std::vector<FeedbackAttachmentStatus>{});
  if (!r.ok()) return make_error(std::string(kMalformedReply));
  if (!is_ticket_id(status.ticket_id)) return make_error(std::string(kInvalidTicketId));
  return status;
}

}  // namespace murla::feedback
