#pragma once
// The number form of the firmware lists and the tile reports: "     291 0x0123".

#include <cstdint>
#include <string>

namespace tavrel {

// The value as a signed 32-bit decimal right-aligned in 8 columns, " 0x", then as unsigned
// upper-case hexadecimal of at least `digits` digits (at least one). Nothing is cut.
std::string formatDecHex(std::uint32_t value, int digits);

} // namespace tavrel
