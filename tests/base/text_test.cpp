/*
 * Checks the text helpers: ASCII case, file extensions, UTF-8 decoding, character classes,
 * trimming and percent-decoding. Most tests walk a table and name the failing entry through
 * SCOPED_TRACE. Several helpers come in a forgiving and a refusing form, and the same input is
 * given to both to show where they part.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murla {
namespace {

TEST(TextTest, AsciiCaseAndExtensions) {
  EXPECT_EQ(ascii_lower("Murla.JSON \xC3\x89"), "murla.json \xC3\x89");  // only ASCII letters change
  EXPECT_TRUE(ascii_iequals("File", "fILE"));
  EXPECT_FALSE(ascii_iequals("file", "files"));
  struct Case {
    const char* path;
    std::optional<std::string_view> extension;
  };
  // Only the last dot of the final path component counts, and not when it is the leading
  // character. "name." has an empty extension, which differs from .profile having none.
  const Case cases[] = {
      {"a.json", "json"},         {"/x.y/archive.tar.ZIP", "ZIP"}, {"name.", ""},
      {".profile", std::nullopt}, {"/dir.d/README", std::nullopt}, {"..json", "json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_extension(c.path), c.extension);
  }
}

TEST(TextTest, Utf8IsDecodedStrictly) {
  struct Case {
    std::string text;
    char32_t code_point;
    std::size_t length;   // 0: ill-formed
    std::size_t maximal;  // bytes one replacement character stands for
  };
  // In the F0 9F 98 case the three bytes are a valid start, so they count as one unit and the A
  // after them is left alone; C0 can never start a sequence, so it stands by itself. That literal
  // is split because a hex escape would otherwise swallow the A as another digit.
  const Case cases[] = {
      {"A", U'A', 1, 1},
      {"\xC3\xA9", U'\u00E9', 2, 1},
      {"\xE4\xBD\xA0", U'\u4F60', 3, 1},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, 1},
      {"\xC0\xAF", 0, 0, 1},          // overlong
      {"\xE0\x80\x80", 0, 0, 1},      // overlong
      {"\xED\xA0\x80", 0, 0, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1},  // past U+10FFFF
      {"\xE4\xBD", 0, 0, 2},          // cut short
      {"\xF0\x9F\x98"
       "A",
       0, 0, 3},
      {"\x80", 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Utf8Sequence sequence = decode_utf8(c.text);
    EXPECT_EQ(sequence.length, c.length);
    // The maximal column is compared only for ill-formed text, and code_point only for well-formed
    // text, which must also encode back to the same bytes.
    if (c.length != 0) {
      EXPECT_EQ(sequence.code_point, c.code_point);
      std::string encoded;
      append_utf8(encoded, c.code_point);
      EXPECT_EQ(encoded, c.text);
    } else {
      EXPECT_EQ(sequence.maximal, c.maximal);
    }
  }
  EXPECT_TRUE(valid_utf8("h\xC3\xA9llo \xE4\xBD\xA0"));
  EXPECT_FALSE(valid_utf8("a\xE4\xBD"));
  // F0 9F 98 becomes one U+FFFD, while C0 and AF become one each, so three appear in all.
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"
                       "b\xC0\xAF"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, CodePointsAndCharacterClasses) {
  EXPECT_EQ(code_points("a\xC3\xA9\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\U0001F600"));
  // Empty text is well-formed: it gives an empty string, not nullopt.
  EXPECT_EQ(code_points(""), std::u32string());
  // Ill-formed text has no code points at all, wherever the fault sits.
  for (std::string_view bad : {"\xC3", "ok\xC0\xAF", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(code_points(bad), std::nullopt);
  }
  EXPECT_EQ(code_points(utf8_lossy("a\xC3")), std::u32string(U"a\uFFFD"));

  // The controls are U+0000 to U+001F and U+007F to U+009F; U+00A0 is the first character past the
  // second range.
  for (char32_t c : {U'\0', U'\t', U'\x1F', U'\x7F', U'\x80', U'\x9F'}) EXPECT_TRUE(is_control(c)) << int(c);
  for (char32_t c : {U' ', U'~', U'\xA0', U'\u200B', U'\u2028'}) EXPECT_FALSE(is_control(c)) << int(c);
  for (char32_t c : {U'\t', U'\r', U' ', U'\x85', U'\xA0', U'\u2000', U'\u200A', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << int(c);
  }
  for (char32_t c : {U'a', U'\x1F', U'\u200B', U'\uFEFF'}) EXPECT_FALSE(is_white_space(c)) << int(c);

  EXPECT_EQ(trim_ascii(" \t\v\f\r\nkey value\n "), "key value");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII space
  EXPECT_EQ(trim_ascii(" \t "), "");
}

TEST(TextTest, PercentDecoding) {
  struct Case {
    std::string_view text;
    std::string lenient;
    std::optional<std::string> strict;
  };
  // Lenient decoding copies a malformed escape and goes on, where strict decoding refuses the
  // whole text. In "%%41" the first percent sign is followed by "%4", not two hex digits, so it is
  // kept alone and "%41" then decodes to A.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a%20b%2Fc%2f", "a b/c/", "a b/c/"},
      {"%E4%BD%A0", "\xE4\xBD\xA0", "\xE4\xBD\xA0"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz%41", "%zzA", std::nullopt},
      {"%%41", "%A", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(percent_decode(c.text), c.lenient);
    EXPECT_EQ(percent_decode_strict(c.text), c.strict);
  }
}

}  // namespace
}  // namespace murla
