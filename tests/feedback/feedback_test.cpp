// The feedback submission's rules on their own: reading the page's record,
// the checks in their order, and ticket ids.

#include <gtest/gtest.h>

#include <string>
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
  auto images_error = [](std::vector<fb::FeedbackImage> images) {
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
