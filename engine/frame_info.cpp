/*
 * Forwards FrameInfo's packet-row and tile-row sizes to the tile table functions for its tile type
 * and format.
 */
#include "engine/frame_info.h"

#include "tiles/tile_def.h"

namespace tavrel {

std::uint32_t FrameInfo::rowsInPacket(std::uint32_t k) const
{
    return tavrel::rowsInPacket(tileType, format, k);
}

std::uint32_t FrameInfo::rowBytes() const
{
    return tavrel::rowBytes(tileType, format);
}

} // namespace tavrel
