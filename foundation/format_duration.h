#pragma once

#include <cstdint>
#include <string>

namespace tavrel {

// Whole seconds as days, hours, minutes and seconds with the leading zero units left out and the
// later ones in two digits: 90061 gives "1d01h01m01s", 61 "1m01s", 5 "5s", 0 the empty text.
std::string formatDuration(std::int64_t seconds);

} // namespace tavrel
