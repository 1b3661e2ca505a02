#pragma once
// UTF-8 text: strict decoding (overlong forms, surrogates and code points
// above U+10FFFF are refused), encoding, and trimming.

#include <optional>
#include <string>
#include <string_view>

namespace murla {

// The code points of `text`, or nullopt when it is not UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);

// `text` without leading and trailing ASCII white space (space, tab, line
// feed, vertical tab, form feed, carriage return).
std::string_view trim_ascii_space(std::string_view text);

}  // namespace murla
