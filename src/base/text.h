#pragma once
// Byte-level text helpers: ASCII case, file extensions, UTF-8 decoding,
// character classes, Unicode white-space trimming and percent-decoding.
// ASCII lower-casing never depends on the process's locale.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

// The text with "A" to "Z" lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
// Equal when lowered in ASCII.
bool ascii_iequals(std::string_view a, std::string_view b);

// The extension of a path's final component (after its last "/"): the text
// after the component's last dot. None without a dot, or when the only dot
// leads the component (".profile"); empty for a name ending in ".".
std::optional<std::string_view> file_extension(std::string_view path);

// The UTF-8 sequence at the start of a text.
struct Utf8Sequence {
  char32_t code_point = 0;
  // Its length in bytes; 0 when the text does not start with a well-formed
  // sequence (overlong forms, surrogates and values past U+10FFFF are not).
  std::size_t length = 0;
  // For an ill-formed start: how many bytes one replacement character stands
  // for (the longest prefix that could still begin a sequence, at least 1).
  std::size_t maximal = 1;
};
// `text` must not be empty.
Utf8Sequence decode_utf8(std::string_view text);

bool valid_utf8(std::string_view text);
// Ill-formed parts become U+FFFD, one for each maximal ill-formed part.
std::string utf8_lossy(std::string_view text);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);
// The code points of a text; nullopt when it is not well-formed UTF-8 (text
// that may be ill-formed goes through utf8_lossy first where replacement
// characters are wanted).
std::optional<std::u32string> code_points(std::string_view text);

// Unicode's White_Space property.
bool is_white_space(char32_t c);
// A control character (category Cc): U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t c);

// `text` without Unicode white space (the White_Space property) at its
// start, its end, or both. Trimming stops at an ill-formed sequence.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);
// `text` without ASCII white space (space, tab, line feed, vertical tab, form
// feed, carriage return) at either end, as protocol fields are trimmed.
std::string_view trim_ascii(std::string_view text);

// "%" and two hexadecimal digits replaced by the byte they stand for. A "%"
// without two digits after it stays as it is, as URLs read it.
std::string percent_decode(std::string_view text);
// The same, strict: nullopt when any "%" lacks its two digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

// Whether the text is a version of three dot-separated groups of ASCII
// digits ("1.2.3"), each group non-empty.
bool is_three_part_version(std::string_view text);

}  // namespace murla
