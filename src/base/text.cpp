/*
 * Text helpers for ASCII case, UTF-8, white space, percent escapes and version strings. The UTF-8
 * readers share decode_utf8(), which takes one sequence from the front of a view and reports
 * length 0 when it is malformed; each caller then chooses to reject, replace or stop. The trimming
 * functions and file_extension() return views into their argument, so that text must outlive the
 * result.
 */
#include "base/text.h"

#include "base/hex.h"

namespace murla {

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 sequences pass through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only the last path component counts, and a leading dot does not start an extension: "a.d/file"
// and ".profile" have none, "x.tar.gz" gives "gz", and "name." gives an empty one.
std::optional<std::string_view> file_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return component.substr(dot + 1);
}

// text must not be empty, as the lead byte is read unchecked. Example: E2 82 AC starts with 2 from
// the lead byte, becomes 0x82 after the second byte and 0x20AC after the third, with length 3.
Utf8Sequence decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  Utf8Sequence sequence;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Utf8Sequence{lead, 1, 1};
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; 80 to BF are
  // continuation bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    sequence.code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    sequence.code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    sequence.code_point = lead & 0x07;
    // A smaller second byte would encode a value below U+10000, which fits in three bytes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return Utf8Sequence{};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // Truncated input fails like a bad byte, and maximal tells how many bytes formed a valid
    // beginning.
    if (i >= text.size()) return Utf8Sequence{0, 0, sequence.maximal};
    const unsigned char c = byte(i);
    const bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return Utf8Sequence{0, 0, sequence.maximal};
    sequence.code_point = (sequence.code_point << 6) | (c & 0x3F);
    sequence.maximal = i + 1;
  }
  sequence.length = length;
  return sequence;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    if (sequence.length == 0) return false;
    i += sequence.length;
  }
  return true;
}

// Each malformed stretch becomes one U+FFFD and decoding resumes right after it. For E2 82 41,
// maximal is 2, so the result is one replacement character followed by "A".
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    if (sequence.length == 0) {
      out += "\xEF\xBF\xBD";
      i += sequence.maximal;
    } else {
      out.append(text.substr(i, sequence.length));
      i += sequence.length;
    }
  }
  return out;
}

// Each continuation byte carries six bits, the lead byte the rest. U+20AC takes the three-byte
// branch: E0|2, 80|2 and 80|2C give E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// All or nothing: a single malformed sequence discards what was decoded so far. Empty text gives
// an empty string, not nullopt.
std::optional<std::u32string> code_points(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Sequence sequence = decode_utf8(text);
    if (sequence.length == 0) return std::nullopt;
    out.push_back(sequence.code_point);
    text.remove_prefix(sequence.length);
  }
  return out;
}

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// A malformed sequence counts as content and ends the trimming.
std::string_view trim_unicode_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Sequence sequence = decode_utf8(text.substr(i));
    if (sequence.length == 0 || !is_white_space(sequence.code_point)) break;
    i += sequence.length;
  }
  return text.substr(i);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the lead byte of the last sequence.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // The sequence must fill the whole stretch up to end. With "a" followed by a stray 80, the
    // step back reaches "a", whose length 1 is not 2, so the stray byte is kept.
    const Utf8Sequence sequence = decode_utf8(text.substr(start, end - start));
    if (sequence.length != end - start || !is_white_space(sequence.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto begin = text.find_first_not_of(kSpace);
  // Without this, blank text would reach the substr below with npos as its start, which throws.
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

namespace {

// The byte a "%" at `text[i]` stands for, or -1 when two hexadecimal digits
// do not follow it.
int escaped_byte(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size()) return -1;
  const int high = hex_digit_value(text[i + 1]);
  const int low = hex_digit_value(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

// Malformed escapes stay as they are, so "100%" is unchanged. Decoded output is not scanned again:
// "%2541" gives "%41". The result may hold any byte, including zeros and invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int byte = text[i] == '%' ? escaped_byte(text, i) : -1;
    if (byte < 0) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(byte));
    // Skips the two digits; the loop's own increment passes the "%".
    i += 2;
  }
  return out;
}

// Unlike percent_decode, one malformed escape rejects the whole text.
std::optional<std::string> percent_decode_strict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int byte = escaped_byte(text, i);
    if (byte < 0) return std::nullopt;
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

bool is_three_part_version(std::string_view text) {
  int groups = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

}  // namespace murla
