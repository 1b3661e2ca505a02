// The feedback submission's rules on their own: reading the page's record,
// the checks in their order, and ticket ids.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "feedback/feedback.h"
#include "feedback/feedback_test_support.h"

namespace murla::testing {
namespace {

namespace fb = murla::feedback;

std::string validation_error(const fb::FeedbackSubmission& s) {
  auto valid = fb::validate_submission(s);
  return valid ? std::string() : valid.error().text;
}

TEST(FeedbackRulesTest, SubmissionFieldsAndSummary) {
  const std::string content = "反馈内容格式无效";
  const std::string summary = "诊断摘要格式无效";
  struct Case {
    const char* name;
    void (*change)(fb::FeedbackSubmission&);
    std::string error;
  };
  const Case cases[] = {
      {"as sent", [](fb::FeedbackSubmission&) {}, ""},
      {"nine characters after trimming", [](fb::FeedbackSubmission& s) { s.description = " \n 一二三四五六七八九 \t"; },
       content},
      {"exactly ten", [](fb::FeedbackSubmission& s) { s.description = "一二三四五六七八九十"; }, ""},
      {"exactly 8000", [](fb::FeedbackSubmission& s) { s.description = std::string(8000, 'a'); }, ""},
      {"8001", [](fb::FeedbackSubmission& s) { s.description = std::string(8001, 'a'); }, content},
      {"U+007F",
       [](fb::FeedbackSubmission& s) {
         s.description =
             "abcde\x7f"
             "fghij";
       },
       content},
      {"U+0085 inside",
       [](fb::FeedbackSubmission& s) {
         s.description =
             "abcde\xc2\x85"
             "fghij";
       },
       content},
      {"tabs and line breaks", [](fb::FeedbackSubmission& s) { s.description = "abc\tdef\r\nghij"; }, ""},
      {"key of 15", [](fb::FeedbackSubmission& s) { s.idempotency_key = std::string(15, 'k'); }, content},
      {"key of 81", [](fb::FeedbackSubmission& s) { s.idempotency_key = std::string(81, 'k'); }, content},
      {"key with _", [](fb::FeedbackSubmission& s) { s.idempotency_key = "feedback_1234567890"; }, content},
      {"unknown category", [](fb::FeedbackSubmission& s) { s.category = "audio"; }, content},
      {"platform linux", [](fb::FeedbackSubmission& s) { s.platform = "linux"; }, content},
      {"two version groups",
       [](fb::FeedbackSubmission& s) { s.client_version = s.diagnostic_summary.app_version = "0.77"; }, content},
      {"four version groups",
       [](fb::FeedbackSubmission& s) { s.client_version = s.diagnostic_summary.app_version = "0.0.7.7"; }, content},
      {"leading letter",
       [](fb::FeedbackSubmission& s) { s.client_version = s.diagnostic_summary.app_version = "v0.0.77"; }, content},
      {"empty group", [](fb::FeedbackSubmission& s) { s.client_version = s.diagnostic_summary.app_version = "0..77"; },
       content},
      {"summary version differs", [](fb::FeedbackSubmission& s) { s.diagnostic_summary.app_version = "0.0.78"; },
       summary},
      {"label with a control", [](fb::FeedbackSubmission& s) { s.diagnostic_summary.issue_window_label = "a\tb"; },
       summary},
      {"six trace ids", [](fb::FeedbackSubmission& s) { s.diagnostic_summary.trace_ids.assign(6, "t"); }, summary},
      {"21 modules",
       [](fb::FeedbackSubmission& s) {
         s.diagnostic_summary.modules.assign(21, {"m", 1});
       },
       summary},
      {"files scanned 10001", [](fb::FeedbackSubmission& s) { s.diagnostic_summary.files_scanned = 10001; }, summary},
  };
  for (const Case& c : cases) {
    fb::FeedbackSubmission s = submission();
    c.change(s);
    EXPECT_EQ(validation_error(s), c.error) << c.name;
  }
}

TEST(FeedbackRulesTest, ImagesInOrderOfTheirChecks) {
  auto images_error = [](const std::vector<fb::FeedbackImage>& images) {
    auto valid = fb::validate_images(images);
    return valid ? std::string() : valid.error().text;
  };
  auto png = [](std::size_t size) {
    fb::FeedbackImage image{"image/png", size, std::vector<std::uint8_t>(size, 0)};
    std::copy(kPng.begin(), kPng.begin() + 8, image.data.begin());
    return image;
  };
  EXPECT_EQ(images_error({}), "");
  // A sixth image is refused before any image is looked at.
  EXPECT_EQ(images_error(std::vector<fb::FeedbackImage>(6, fb::FeedbackImage{"text/plain", 0, {}})),
            "最多只能提交 5 张截图");
  fb::FeedbackImage bad_signature = png(20);
  bad_signature.data[7] = 0;
  EXPECT_EQ(images_error({bad_signature}), "反馈截图类型无效");
  EXPECT_EQ(images_error({fb::FeedbackImage{"image/png", 12, kPng}}), "反馈截图大小无效");
  EXPECT_EQ(images_error({fb::FeedbackImage{"image/png", 0, {}}}), "反馈截图大小无效");
  EXPECT_EQ(images_error({png(5242881)}), "反馈截图大小无效");
  EXPECT_EQ(images_error({fb::FeedbackImage{"image/gif", kJpeg.size(), kJpeg}}), "反馈截图类型无效");
  EXPECT_EQ(images_error({png(5000000), png(5000000), png(5000000), png(5000000)}), "");
  EXPECT_EQ(images_error({png(5000000), png(5000000), png(5000000), png(5000000), png(5000000)}),
            "反馈截图总大小超过 20MB");
}

TEST(FeedbackRulesTest, ReadingRefusesUnknownKeysExceptInImages) {
  Json extra_image = submission_json();
  extra_image["images"][0]["name"] = "shot.png";
  EXPECT_TRUE(fb::read_submission(extra_image));

  const std::vector<std::vector<std::string>> places = {{}, {"diagnosticSummary"}, {"diagnosticSummary", "modules"}};
  for (const auto& place : places) {
    Json value = submission_json();
    Json* target = &value;
    for (const std::string& key : place) target = &(*target)[key];
    if (target->is_array()) target = &(*target)[0];
    (*target)["extra"] = 1;
    auto read = fb::read_submission(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error().text, "unknown field `extra`");
  }
  Json missing = submission_json();
  missing.erase("images");
  EXPECT_EQ(fb::read_submission(missing).error().text, "missing field `images`");
}

// The page's submission with the members at the given JSON pointers
// replaced, or left out where the value is discarded.
Json submission_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json value = submission_json();
  for (const auto& [pointer, member] : changes) {
    const Json::json_pointer at(pointer);
    if (member.is_discarded()) {
      value[at.parent_pointer()].erase(at.back());
    } else {
      value[at] = member;
    }
  }
  return value;
}

TEST(FeedbackRulesTest, ReadingRefusesWithTheTextOfTheFirstFailingMember) {
  const Json gone(Json::value_t::discarded);
  struct Case {
    Json value;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"x", "invalid type: string \"x\", expected struct FeedbackSubmission"},
      {Json::object(), "missing field `idempotencyKey`"},
      {submission_with({{"/category", 5}}), "invalid type: integer `5`, expected a string"},
      // Unknown members are refused before any member is read.
      {submission_with({{"/category", gone}, {"/extra", 1}}), "unknown field `extra`"},
      {submission_with({{"/zeta", 1}, {"/alpha", 2}}), "unknown field `zeta`"},
      {submission_with({{"/platform", gone}, {"/diagnosticSummary/extra", 1}}), "missing field `platform`"},
      {submission_with({{"/description", 1}, {"/images", 1}}), "invalid type: integer `1`, expected a string"},
      {submission_with({{"/diagnosticSummary", Json::array()}}),
       "invalid type: array, expected struct FeedbackDiagnosticSummary"},
      {submission_with({{"/diagnosticSummary", gone}}), "missing field `diagnosticSummary`"},
      {submission_with({{"/diagnosticSummary/filesScanned", -1}}), "invalid value: integer `-1`, expected u64"},
      {submission_with({{"/diagnosticSummary/filesScanned", 18446744073709551615u}}), ""},
      {submission_with({{"/diagnosticSummary/errors", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
      {submission_with({{"/diagnosticSummary/warnings", nullptr}}), "invalid type: null, expected u64"},
      {submission_with({{"/diagnosticSummary/modules", "m"}}), "invalid type: string \"m\", expected a sequence"},
      {submission_with({{"/diagnosticSummary/modules/0", 1}}),
       "invalid type: integer `1`, expected struct FeedbackDiagnosticModule"},
      {submission_with({{"/diagnosticSummary/modules/0/count", gone}}), "missing field `count`"},
      {submission_with({{"/diagnosticSummary/traceIds", Json::array({1})}}),
       "invalid type: integer `1`, expected a string"},
      {submission_with({{"/diagnosticSummary/traceIds", gone}}), "missing field `traceIds`"},
      {submission_with({{"/diagnosticSummary/modules", 1}, {"/diagnosticSummary/traceIds", 2}}),
       "invalid type: integer `1`, expected a sequence"},
      {submission_with({{"/diagnosticSummary/errors", "x"}, {"/images", 1}}),
       "invalid type: string \"x\", expected u64"},
      {submission_with({{"/images", Json::object()}}), "invalid type: object, expected a sequence"},
      {submission_with({{"/images/0", "png"}}), "invalid type: string \"png\", expected struct FeedbackImage"},
      {submission_with({{"/images/0/size", gone}}), "missing field `size`"},
      {submission_with({{"/images/0/mimeType", nullptr}}), "invalid type: null, expected a string"},
      {submission_with({{"/images/0/data", Json::array({256})}}), "invalid value: integer `256`, expected u8"},
      {submission_with({{"/images/0/data", Json::array({-1})}}), "invalid value: integer `-1`, expected u8"},
      {submission_with({{"/images/0/data", Json::array({"a"})}}), "invalid type: string \"a\", expected u8"},
      {submission_with({{"/images/1/data", nullptr}}), "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = fb::read_submission(c.value);
    EXPECT_EQ(read ? std::string() : read.error().text, c.error);
  }
}

// A reply that lacks a member or holds one of the wrong type is malformed
// (other members are ignored); a well-formed one with a bad ticket id is not
// a valid ticket.
TEST(FeedbackRulesTest, WireRepliesAreMalformedOrHaveAnInvalidTicketId) {
  const std::string malformed(fb::kMalformedReply);
  const std::string invalid_id(fb::kInvalidTicketId);
  auto receipt_error = [](const char* reply) {
    auto read = fb::receipt_from_wire(Json::parse(reply));
    return read ? std::string() : read.error().text;
  };
  auto status_error = [](const std::string& reply) {
    auto read = fb::status_from_wire(Json::parse(reply));
    return read ? std::string() : read.error().text;
  };
  struct ReceiptCase {
    const char* reply;
    std::string error;  // empty: read
  };
  const ReceiptCase receipts[] = {
      {R"({"ticket_id":"FB-ABCD1234","status":"open","created_at":1})", ""},
      {R"({"ticket_id":"FB-ABCD1234","status":"open","created_at":-5,"extra":[1]})", ""},
      {R"("FB-ABCD1234")", malformed},
      {R"(["FB-ABCD1234","open",1])", malformed},
      {R"({"ticket_id":"FB-ABCD1234","created_at":1})", malformed},
      {R"({"ticket_id":"FB-ABCD1234","status":null,"created_at":1})", malformed},
      {R"({"ticket_id":"FB-ABCD1234","status":"open","created_at":1.0})", malformed},
      {R"({"ticket_id":"FB-ABCD1234","status":"open","created_at":"1"})", malformed},
      {R"({"ticket_id":"FB-ABCD1234","status":"open","created_at":9223372036854775808})", malformed},
      {R"({"ticket_id":"FB-1","status":"open","created_at":1})", invalid_id},
      {R"({"ticket_id":"FB-1","status":"open"})", malformed},
  };
  for (const ReceiptCase& c : receipts) EXPECT_EQ(receipt_error(c.reply), c.error) << c.reply;

  const std::string head =
      R"({"ticket_id":"FB-ABCD1234","category":"ui","severity":"major","status":"open","created_at":1,"updated_at":2)";
  const std::string attachment = R"({"attachment_id":"a","mime_type":"image/png","created_at":1,"byte_size":)";
  struct StatusCase {
    std::string reply;
    std::string error;  // empty: read
  };
  const StatusCase statuses[] = {
      {head + "}", ""},
      {head + R"(,"attachments":[]})", ""},
      {head + R"(,"attachments":null})", malformed},
      {head + R"(,"attachments":{}})", malformed},
      {head + R"(,"attachments":[1]})", malformed},
      {head + R"(,"attachments":[)" + attachment + "3}]}", ""},
      {head + R"(,"attachments":[)" + attachment + R"(3,"extra":1}]})", ""},
      {head + R"(,"attachments":[)" + attachment + "18446744073709551615}]}", ""},
      {head + R"(,"attachments":[)" + attachment + "-1}]}", malformed},
      {head + R"(,"attachments":[)" + attachment + "1.5}]}", malformed},
      {head + R"(,"attachments":[{"attachment_id":"a","created_at":1,"byte_size":3}]})", malformed},
      {R"({"ticket_id":"FB-ABCD1234","category":"ui","severity":"major","status":"open","created_at":1})", malformed},
      {R"({"ticket_id":"FB-1","category":"ui","severity":"major","status":"open","created_at":1,"updated_at":2})",
       invalid_id},
  };
  for (const StatusCase& c : statuses) EXPECT_EQ(status_error(c.reply), c.error) << c.reply;
}

TEST(FeedbackRulesTest, TicketIds) {
  EXPECT_TRUE(fb::is_ticket_id("FB-ABCD1234"));
  EXPECT_TRUE(fb::is_ticket_id("FB-" + std::string(32, '-')));
  EXPECT_FALSE(fb::is_ticket_id("FB-ABCD123"));
  EXPECT_FALSE(fb::is_ticket_id("FB-" + std::string(33, 'A')));
  EXPECT_FALSE(fb::is_ticket_id("fb-ABCD1234"));
  EXPECT_FALSE(fb::is_ticket_id("FB-ABCd1234"));
}

}  // namespace
}  // namespace murla::testing
