/*
 * Converts between bytes and base64 text, three bytes to four characters at a time through a
 * 24-bit number. Both encoders share encode() and differ only in alphabet and padding. The decoder
 * accepts just the standard padded form, so unpadded or URL-safe output containing "-" or "_" does
 * not read back through it.
 */
#include "base/base64.h"

#include <array>

namespace murla {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Characters outside the alphabet stay at -1, "=" among them, which is why the decoder handles
// padding before it looks a character up.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  // Empty text passes and gives an empty vector, not none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the end of the last quantum, and at most two.
        if (!last || k < 2) return std::nullopt;
        v[k] = 0;
        ++padding;
        continue;
      }
      // Once a "=" has been seen only another may follow, so "QQ=Q" is refused.
      if (padding > 0) return std::nullopt;
      v[k] = kDecode[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    // These bits belong to no output byte. "QQ==" has values 16 and 16 and decodes to 65, while
    // "QR==" ends in 17, whose low bit would be lost. Refusing it leaves each byte string a single
    // accepted spelling.
    if (padding == 2 && (v[1] & 0x0f) != 0) return std::nullopt;  // trailing bits must be zero
    if (padding == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xff));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xff));
  }
  return out;
}

namespace {

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool padded) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters, slightly more than the unpadded form
  // fills.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    // One leftover byte fills two characters and two fill three, the missing low bits being zero.
    const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
    if (padded) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) { return encode(bytes, kAlphabet, true); }

std::string encode_base64url(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlAlphabet, false); }

}  // namespace murla
