#pragma once
// A feedback submission as the page sends it, with two small images.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "feedback/feedback.h"

namespace murla::testing {

inline const std::vector<std::uint8_t> kPng = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3};
inline const std::vector<std::uint8_t> kJpeg = {0xff, 0xd8, 0xff, 0xe0, 9};

inline Json bytes_json(const std::vector<std::uint8_t>& bytes) {
  Json array = Json::array();
  for (std::uint8_t b : bytes) array.push_back(b);
  return array;
}

inline Json image_json(const std::string& mime, const std::vector<std::uint8_t>& bytes) {
  return Json{{"mimeType", mime}, {"size", bytes.size()}, {"data", bytes_json(bytes)}};
}

// A submission as the page sends it.
inline Json submission_json() {
  return Json{{"idempotencyKey", "3f0c2a9e-6b1d-4c8e-9a7f-2d5b8e1c4a60"},
              {"category", "writeback"},
              {"severity", "major"},
              {"occurrence", "within_1h"},
              {"description", "  识别成功，但文字没有写入\t当前输入框。\n  "},
              {"clientVersion", "0.0.77"},
              {"platform", "macos"},
              {"diagnosticSummary", Json{{"generatedAt", "2026-12-16T06:00:00.000Z"},
                                         {"issueWindowLabel", "最近 1 小时"},
                                         {"platform", "macos"},
                                         {"appVersion", "0.0.77"},
                                         {"filesScanned", 2},
                                         {"totalTimelineEntries", 40},
                                         {"errors", 3},
                                         {"warnings", 1},
                                         {"modules", Json::array({Json{{"module", "paste-diag"}, {"count", 3}}})},
                                         {"traceIds", Json::array({"trace-1"})}}},
              {"images", Json::array({image_json("image/png", kPng), image_json("image/jpeg", kJpeg)})}};
}

inline feedback::FeedbackSubmission submission() { return feedback::read_submission(submission_json()).value(); }

}  // namespace murla::testing
