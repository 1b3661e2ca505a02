/*
 * Checks how many replacement characters ill-formed UTF-8 turns into, and which characters Unicode
 * trimming removes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace murla {
namespace {

// A plain pointer, so the expected strings below wrap the first operand in std::string before
// joining.
constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Test, IllFormedSequencesAreReplacedOnePerMaximalSubpart) {
  struct Case {
    std::string input;
    std::string lossy;
  };
  // A0 cannot follow ED, so ED is replaced alone and A0 and 80 are then stray bytes: three
  // replacements. E4 B8 is a valid start and needs just one.
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       std::string("a") + R + "b"},
      {"\xE4\xB8", R},  // a cut-off sequence is one replacement
      {"\xE4\xB8"
       "x",
       std::string(R) + "x"},
      {"\xC0\xAF", std::string(R) + R},                  // overlong: both bytes are ill-formed
      {"\xED\xA0\x80", std::string(R) + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},
      {"\x80\x80", std::string(R) + R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(utf8_lossy(c.input), c.lossy);
    // Text is valid exactly when the lossy copy had nothing to replace.
    EXPECT_EQ(valid_utf8(c.input), c.input == c.lossy);
  }
}

TEST(Utf8Test, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  // The ideographic space (E3 80 80) and no-break space (C2 A0) are removed as whole characters.
  EXPECT_EQ(trim_unicode(" \t\xE3\x80\x80x y\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim_unicode_start("  x  "), "x  ");
  EXPECT_EQ(trim_unicode_end("  x  "), "  x");
  EXPECT_EQ(trim_unicode("\xE4\xB8\xAD"), "\xE4\xB8\xAD") << "a letter whose last byte resembles nothing special";
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"
                         "x"),
            "\xE2\x80\x8B"
            "x")
      << "a zero-width space is not white space";
  EXPECT_EQ(trim_unicode("   "), "");
}

}  // namespace
}  // namespace murla
