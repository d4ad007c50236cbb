#pragma once
// The description of one section's frame: its tile grid, pixel size and pixel layout.

#include <cstdint>

namespace tavrel {

struct FrameInfo {
    std::int32_t tilesWide = 0;
    std::int32_t tilesHigh = 0;
    std::int32_t widthPx = 0;
    std::int32_t heightPx = 0;
    std::int32_t format = 0;
    std::int32_t tileType = 0;
    std::int32_t colourSpace = 0;

    // Rows of a tile carried by Video packet k, and bytes of one tile row (tile width x bytes
    // per pixel), for this frame's tile type and format: the packet builders' units. Both
    // throw std::out_of_range for a tile type outside the table.
    std::uint32_t rowsInPacket(std::uint32_t k) const;
    std::uint32_t rowBytes() const;
    // Bytes of one row of the whole frame: `widthPx` x bytes per pixel of the format.
    std::uint32_t frameRowBytes() const;

    friend bool operator==(const FrameInfo& a, const FrameInfo& b)
    {
        return a.tilesWide == b.tilesWide && a.tilesHigh == b.tilesHigh && a.widthPx == b.widthPx &&
               a.heightPx == b.heightPx && a.format == b.format && a.tileType == b.tileType &&
               a.colourSpace == b.colourSpace;
    }
    friend bool operator!=(const FrameInfo& a, const FrameInfo& b) { return !(a == b); }
};

} // namespace tavrel
