#pragma once
// Tile positions a section keeps: where each tile sits, matched to tiles by their LED-board uid.

#include "foundation/relaxed.h"
#include "tiles/board_uid.h"

#include <cstdint>
#include <vector>

namespace tavrel {

// Positions and offsets read from files are held to +-2^24 pixels: far beyond any wall (a section
// of 32767 tiles of 255 pixels spans 8.4 million), and small enough that sums of a few positions,
// offsets and sizes stay inside 32 bits.
inline constexpr std::int32_t MaxMapCoordinate = 1 << 24;

struct TilePosition {
    std::int32_t tileX = 0;
    std::int32_t tileY = 0;
    std::int32_t pixelX = 0;
    std::int32_t pixelY = 0;
    BoardUid uid;
};

struct TileMap {
    // In a section's own map: its offset within its screen, then the bounds of its positions.
    Relaxed<std::int32_t> offsetX = 0; // set by the model while the engine reads it
    Relaxed<std::int32_t> offsetY = 0;
    std::int32_t minX = 0;
    std::int32_t minY = 0;
    std::int32_t maxX = 0;
    std::int32_t maxY = 0;
    std::vector<TilePosition> positions;
};

} // namespace tavrel
