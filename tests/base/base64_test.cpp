#include "base/base64.h"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(Base64Test, StrictStandardDecoding) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TQ==", std::string("M")},
      {"TWE=", std::string("Ma")},
      {"TWFu", std::string("Man")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"TQ", std::nullopt},  // padding missing
      {"TWE", std::nullopt},
      {"TW\nFu", std::nullopt},  // a line break
      {"TW Fu", std::nullopt},
      {"TR==", std::nullopt},  // non-zero trailing bits
      {"TWF=", std::nullopt},
      {"T===", std::nullopt},
      {"TQ==TQ==", std::nullopt},  // padding before the end
      {"-_-_", std::nullopt},      // the URL alphabet is not standard
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_base64_strict(c.text);
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded);
    }
  }
}

TEST(Base64Test, EncodingRoundTrips) {
  for (std::string text : {"", "M", "Ma", "Man", "\x00\xff\x10 binary"}) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const auto decoded = decode_base64_strict(encode_base64(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
  }
  EXPECT_EQ(encode_base64(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
}

TEST(Base64Test, UrlFormHasNoPaddingAndUrlSafeLetters) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{0xFB}, "+w==", "-w"},
      {{0xFB, 0xFF}, "+/8=", "-_8"},
      {{0xFB, 0xFF, 0xBF}, "+/+/", "-_-_"},
      {{'M', 'a', 'n', 'M'}, "TWFuTQ==", "TWFuTQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(encode_base64(c.bytes), c.standard);
    EXPECT_EQ(encode_base64url(c.bytes), c.url);
  }
}

}  // namespace
}  // namespace murla
