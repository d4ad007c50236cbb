#pragma once
// A rectangle of tiles of one screen, fed through one adapter: its tile grid, wiring, offset,
// tiles in chain order and tile maps, and the pixel geometry derived from them.

#include "engine/pixel_point.h"
#include "engine/tile_map.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class Tile;

// Wiring patterns: the order of the tiles on the cable. 0..7 are serpentine.
namespace Wiring {
constexpr std::int32_t TopLeftDown = 0;
constexpr std::int32_t TopLeftAcross = 1;
constexpr std::int32_t BottomLeftUp = 2;
constexpr std::int32_t BottomLeftAcross = 3;
constexpr std::int32_t TopRightDown = 4;
constexpr std::int32_t TopRightAcross = 5;
constexpr std::int32_t BottomRightUp = 6;
constexpr std::int32_t BottomRightAcross = 7;
constexpr std::int32_t AutoWire = 8;
constexpr std::int32_t Custom = 9; // tiles at the positions of the section's map
} // namespace Wiring

// Grid cell (column, row) of chain position j for a wiring over W columns and H rows.
PixelPoint chainIndexToGrid(std::int32_t j, std::int32_t wiring, std::int32_t columns, std::int32_t rows);

class ScreenSection : public std::enable_shared_from_this<ScreenSection> {
public:
    explicit ScreenSection(const std::shared_ptr<Screen>& screen);
    ScreenSection(const ScreenSection&) = delete;
    ScreenSection& operator=(const ScreenSection&) = delete;

    std::int32_t width = 1; // configured tiles wide and high
    std::int32_t height = 1;
    std::int32_t autoColumns = 0; // grid of wiring 8: strands and strand length
    std::int32_t autoRows = 0;
    bool generateProofs = true;
    std::int32_t tileType = 25;
    std::vector<std::shared_ptr<Tile>> tiles; // chain order
    std::int32_t wiring = Wiring::TopLeftDown;
    bool remapped = false; // tiles carry positions from the last good map
    std::int32_t detectedFormat = 1;
    std::int32_t listIndex = 0;        // position in SectionList
    std::int32_t index = 0;            // position within its screen
    std::int32_t chainIndex = 0;       // position in its adapter's chain of sections
    std::int32_t adapterPosition = -1; // index in its adapter's section list; -1 while being built
    std::int32_t position = -2;        // requested chain position; -2 = none
    std::string adapterName;           // system name of its adapter, kept while the adapter is absent
    bool detectHoles = false;
    std::int32_t forceTileType = 25; // 25 = not forced
    TileMap sectionMap;  // offset in the screen; for wiring 9 also positions and their bounds
    TileMap lastGoodMap; // only its positions are used
    std::string name;
    std::string mapFile;
    // Colour capabilities that the Gamma colour mode consults for forced YUV modes 0 and 2.
    bool firstColourCapability = false;
    bool secondColourCapability = false;
    std::weak_ptr<Screen> screenLink;
    std::weak_ptr<Adapter> adapterLink;

    // Guards the section's fields against concurrent readers. Taken after its screen's lock.
    mutable std::shared_mutex lock;

    // Grid size actually used (wiring 8: found by arrangement; wiring 9: one row of map positions).
    std::int32_t columns() const;
    std::int32_t rows() const;
    std::int32_t tileCount() const;
    std::int32_t strandCount() const { return columns(); }
    // Pixel offset within the screen: for wiring 9 the smallest stored tile position.
    std::int32_t offsetX() const;
    std::int32_t offsetY() const;

    std::int32_t firstTileId() const;
    bool screenIsExtra() const;

    // Top-left pixel of chain tile j inside the section's frame. Throws std::out_of_range when
    // the tile type is not in the tile type table.
    PixelPoint tileGeometry(std::int32_t j, bool useRemap) const;

    // Video packets per tile in the screen's effective format; 0 when the screen is gone.
    std::int32_t videoPacketsPerTile() const;

    // Reads a map file's "tiles" ({"x", "y"} per tile) into the positions of sectionMap, under the
    // section's own lock. A "file://" prefix (any letter case) is removed. A file that cannot be
    // read or parsed empties the positions; a "tiles" that is not an array keeps them. False on
    // either fault.
    bool readMapFile(const std::string& path);
    // Gives each tile the grid position of its entry in sectionMap and recomputes the map's
    // bounds. Throws std::out_of_range when the tile type is not in the tile type table.
    void applyTilePositions();
};

} // namespace tavrel
