#pragma once
// Where the tiles sit in the screens: a tile's pixel position in its screen's picture, and the
// list of every placed tile by screen and section.

#include "engine/pixels/pixel_point.h"

#include <rapidjson/fwd.h>

namespace tavrel {

class Tile;

// Top-left pixel of the tile in its screen's picture; {0, 0} without a section.
PixelPoint tilePosition(const Tile& tile);

// Every tile placed in a section, by screen and section. The first takes screenListLock
// shared; the second expects the caller to hold it.
rapidjson::Value ledBoardUidsToJson(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);
rapidjson::Value ledBoardUidListToJson(rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator);

} // namespace tavrel
