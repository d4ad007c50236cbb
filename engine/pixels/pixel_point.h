#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavrel {

// Sums of pixel positions are formed in 64 bits and held to the 32-bit range.
inline std::int32_t saturate32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

// A pixel position, in a section's frame or in a screen's picture.
struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const PixelPoint& a, const PixelPoint& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const PixelPoint& a, const PixelPoint& b) { return !(a == b); }
};

// A pixel rectangle: its top-left corner and its size.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PixelRect& a, const PixelRect& b)
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    friend bool operator!=(const PixelRect& a, const PixelRect& b) { return !(a == b); }
};

} // namespace tavrel
