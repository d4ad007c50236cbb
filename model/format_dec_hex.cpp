/*
 * Formats a value twice, as signed decimal and as zero-padded upper-case hexadecimal, with the hex
 * width clamped to 1..16.
 */
#include "model/format_dec_hex.h"

#include <algorithm>
#include <cstdio>

namespace tavrel {

std::string formatDecHex(std::uint32_t value, int digits)
{
    char text[40];
    std::snprintf(text, sizeof text, "%8d 0x%0*X", static_cast<std::int32_t>(value), std::clamp(digits, 1, 16), value);
    return text;
}

} // namespace tavrel
