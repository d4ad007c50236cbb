#pragma once
// Bytes from outside (tile replies, file names) on their way into JSON or a terminal: JSON must be
// valid UTF-8, so every ill-formed sequence becomes U+FFFD.

#include <string>
#include <string_view>

namespace tavrel {

// The text with each maximal ill-formed subsequence replaced by U+FFFD; valid text is unchanged.
std::string validUtf8(std::string_view text);

} // namespace tavrel
