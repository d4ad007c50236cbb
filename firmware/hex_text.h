#pragma once
// Upper-case hexadecimal as the firmware messages write addresses, CRCs and bytes.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrel {

inline std::string hex8(std::uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

inline std::string hex2(unsigned value)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

} // namespace tavrel
