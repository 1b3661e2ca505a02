#pragma once
// UTF-8 checks and repairs for text that comes from files or other programs.

#include <string>
#include <string_view>

namespace murla {

// True when every byte sequence of `text` is well-formed UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed subsequence replaced by U+FFFD, the
// usual lossy decoding: valid text comes back unchanged.
std::string utf8_lossy(std::string_view text);

// `text` without Unicode white space (the White_Space property) at its
// start, its end, or both. `text` must be valid UTF-8.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);

}  // namespace murla
