// The enrollment input and reply checks, before anything is sent or stored.

#include <gtest/gtest.h>

#include "base/base64.h"
#include "commands/workspace.h"

namespace murla::testing {
namespace {

namespace ws = commands::workspace;

TEST(EnrollmentRulesTest, InviteCodes) {
  struct Case {
    const char* typed;
    std::optional<std::string> normalized;
  };
  const Case cases[] = {
      {"abcd-efgh-jkmn", "ABCDEFGHJKMN"}, {" 2345 6789\tABCD\n", "23456789ABCD"},
      {"ABCD-EFGH-JKM", std::nullopt},    // eleven characters
      {"ABCD-EFGH-JKMNP", std::nullopt},  // thirteen
      {"ABCD-EFGH-JKM0", std::nullopt},   // 0
      {"ABCD-EFGH-JKM1", std::nullopt},   // 1
      {"ABCD-EFGH-JKMI", std::nullopt},   // I
      {"ABCD-EFGH-JKMo", std::nullopt},   // o upper-cased is O
      {"ABCD_EFGH_JKMN", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::normalize_invite_code(c.typed), c.normalized) << c.typed;
}

TEST(EnrollmentRulesTest, MemberAndDeviceNames) {
  struct Case {
    std::string typed;
    std::size_t max;
    std::optional<std::string> sent;  // nullopt: "成员名称格式无效"
  };
  const Case cases[] = {
      {"Ann   Lee", 80, "Ann Lee"},
      {"  Ann\tLee  ", 80, "Ann Lee"},
      {"王\u3000小明", 80, "王 小明"},
      {std::string(80, 'a'), 80, std::string(80, 'a')},
      {std::string(81, 'a'), 80, std::nullopt},
      {"名" + std::string(79, 'a'), 80, "名" + std::string(79, 'a')},
      {"   ", 80, std::nullopt},
      {"", 80, std::nullopt},
      {"Ann\x01Lee", 80, std::nullopt},
      {"Ann\u0080Lee", 80, std::nullopt},
      {"Ann\x7fLee", 80, std::nullopt},
      {"\xff\xfe", 80, std::nullopt},
  };
  for (const Case& c : cases) {
    auto checked = ws::checked_enrollment_label(c.typed, "成员名称", c.max);
    if (c.sent) {
      ASSERT_TRUE(checked) << c.typed;
      EXPECT_EQ(checked.value(), *c.sent);
    } else {
      ASSERT_FALSE(checked) << c.typed;
      EXPECT_EQ(checked.error().text, "成员名称格式无效");
    }
  }
  EXPECT_EQ(ws::checked_enrollment_label("\t", "设备名称", 120).error().text, "设备名称格式无效");
}

TEST(EnrollmentRulesTest, Replies) {
  const std::string token(48, 'T');
  auto reply = [&](const std::string& role, const std::string& name = "Team", const std::string& id = "u-1",
                   const std::string& user = "Ann", const std::string& tok = "") {
    return compact_json(Json{{"token", tok.empty() ? token : tok},
                             {"workspace", {{"name", name}, {"role", role}, {"user_id", id}, {"user_name", user}}},
                             {"extra", 1}});
  };
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"a member", reply("member"), nullptr},
      {"an administrator", reply("admin"), "Murla 团队入网响应无效"},
      {"a blank workspace name", reply("member", "  "), "Murla 团队入网响应无效"},
      {"an 81-character workspace name", reply("member", std::string(81, 'n')), "Murla 团队入网响应无效"},
      {"a 129-byte user id", reply("member", "Team", std::string(129, 'i')), "Murla 团队入网响应无效"},
      {"a blank user name", reply("member", "Team", "u-1", ""), "Murla 团队入网响应无效"},
      {"a short token", reply("member", "Team", "u-1", "Ann", std::string(39, 'T')), "Murla 团队入网响应无效"},
      {"a token with a dot", reply("member", "Team", "u-1", "Ann", std::string(40, 'T') + "."),
       "Murla 团队入网响应无效"},
      {"no workspace", R"({"token":"x"})", "Murla 团队入网响应格式无效"},
      {"a number for the role", R"({"token":"x","workspace":{"name":"a","role":1,"user_id":"b","user_name":"c"}})",
       "Murla 团队入网响应格式无效"},
      {"not JSON", "<html>", "Murla 团队入网响应格式无效"},
  };
  for (const Case& c : cases) {
    auto parsed = ws::parse_enrollment_response(c.body);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().text, c.error) << c.name;
    } else {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text;
      EXPECT_EQ(parsed->token, token);
      EXPECT_EQ(compact_json(ws::to_json(parsed->workspace)),
                R"({"name":"Team","role":"member","user_id":"u-1","user_name":"Ann"})");
    }
  }
}

TEST(EnrollmentRulesTest, TheTestClipIsA16kHzMonoWaveFile) {
  const std::string b64 = ws::test_audio_b64();
  auto wav = decode_base64_strict(b64);
  ASSERT_TRUE(wav);
  ASSERT_GT(wav->size(), 44u + 32000u);  // more than a second of speech
  auto u16 = [&](std::size_t at) { return (*wav)[at] | ((*wav)[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | (u16(at + 2) << 16)); };
  EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);  // PCM
  EXPECT_EQ(u16(22), 1);  // mono
  EXPECT_EQ(u32(24), 16000u);
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::string(wav->begin() + 36, wav->begin() + 40), "data");
  EXPECT_EQ(u32(40), wav->size() - 44);
}

}  // namespace
}  // namespace murla::testing
