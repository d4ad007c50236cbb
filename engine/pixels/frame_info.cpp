/*
 * Works out FrameInfo's byte sizes: packet rows and tile rows come from the tile table, and the
 * whole-frame row is width times bytes per pixel.
 */
#include "engine/pixels/frame_info.h"

#include "tiles/tile_def.h"

#include <algorithm>

namespace tavrel {

std::uint32_t FrameInfo::rowsInPacket(std::uint32_t k) const
{
    return tavrel::rowsInPacket(tileType, format, k);
}

std::uint32_t FrameInfo::rowBytes() const
{
    return tavrel::rowBytes(tileType, format);
}

std::uint32_t FrameInfo::frameRowBytes() const
{
    // A negative width counts as 0, so the product is 0 and never a wrapped value.
    return static_cast<std::uint32_t>(std::max(widthPx, 0)) * rowBytesPerPixel(format);
}

} // namespace tavrel
