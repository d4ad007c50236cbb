#pragma once
// Scaling a 32-bit picture (blue, green, red, unused) by averaging the source pixels each
// destination pixel covers, as a halftone stretch does: a destination pixel takes the box
// [dx * sw / dw, (dx + 1) * sw / dw) of source columns (at least one), and likewise for rows.

#include <cstddef>
#include <cstdint>

namespace tavrel {

// Scales the source (srcWidth x srcHeight, rows srcPitch bytes apart) onto a destination of
// destWidth x destHeight, of which only the top-left writeWidth x writeHeight pixels are written
// (rows destPitch bytes apart; either pitch may be negative). The fourth byte is written as 0.
void scaleArea(const std::uint8_t* src, std::int32_t srcWidth, std::int32_t srcHeight, std::ptrdiff_t srcPitch,
               std::uint8_t* dest, std::ptrdiff_t destPitch, std::int32_t destWidth, std::int32_t destHeight,
               std::int32_t writeWidth, std::int32_t writeHeight);

} // namespace tavrel
