#pragma once
// A rectangle of tiles of one screen, fed through one adapter: its tile grid, wiring, offset,
// tiles in chain order and tile maps, and the pixel geometry derived from them.

#include "engine/pixels/frame_info.h"
#include "engine/pixels/pixel_point.h"
#include "engine/wall/proof_state.h"
#include "engine/wall/tile_map.h"
#include "foundation/relaxed.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace tavrel {

class Adapter;
class Screen;
class SectionQml;
class ScreenQml;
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

// The wiring's name, "unknown" for any other number.
const char* wiringName(std::int32_t wiring);

// Grid cell (column, row) of chain position j for a wiring over W columns and H rows.
PixelPoint chainIndexToGrid(std::int32_t j, std::int32_t wiring, std::int32_t columns, std::int32_t rows);
// Its inverse: the chain position of cell (x, y); row by row for wirings 8 and 9, and
// kNoChainIndex for a wiring outside 0..9.
constexpr std::int32_t kNoChainIndex = 0xFFFF;
std::int32_t gridToChainIndex(std::int32_t x, std::int32_t y, std::int32_t wiring, std::int32_t columns,
                              std::int32_t rows);

// Top-left pixel of the tile in its screen's picture; {0, 0} without a section.
PixelPoint tilePosition(const Tile& tile);

// The tiles the adapter's sections hold, the extra screen's not counted.
std::uint32_t tileCapacity(const Adapter& adapter);

class ScreenSection : public std::enable_shared_from_this<ScreenSection> {
public:
    explicit ScreenSection(const std::shared_ptr<Screen>& screen);
    ScreenSection(const ScreenSection&) = delete;
    ScreenSection& operator=(const ScreenSection&) = delete;

    // The settings are written by the GUI and script threads while the engine threads read them
    // every frame, without a lock (foundation/relaxed.h).
    Relaxed<std::int32_t> width = 1; // configured tiles wide and high
    Relaxed<std::int32_t> height = 1;
    std::int32_t autoColumns = 0; // grid of wiring 8: strands and strand length
    std::int32_t autoRows = 0;
    Relaxed<bool> generateProofs = true;
    std::int32_t tileType = 25;
    std::vector<std::shared_ptr<Tile>> tiles; // chain order
    Relaxed<std::int32_t> wiring = Wiring::TopLeftDown;
    bool remapped = false; // tiles carry positions from the last good map
    std::int32_t detectedFormat = 1;
    Relaxed<std::int32_t> listIndex = 0;  // position in SectionList
    Relaxed<std::int32_t> index = 0;      // position within its screen
    Relaxed<std::int32_t> chainIndex = 0; // position in its adapter's chain of sections
    std::int32_t adapterPosition = -1; // index in its adapter's section list; -1 while being built
    std::int32_t position = -2;        // requested chain position; -2 = none
    SharedText adapterName;            // system name of its adapter, kept while the adapter is absent
    Relaxed<bool> vsyncOnly = false;   // read by the transfer threads
    bool detectHoles = false;
    std::uint8_t colourFlag = 0; // YUV mode 1 instead of 0 when the screen leaves the choice to sections
    Relaxed<std::int32_t> frameSkip = 0; // read by the transfer threads
    SectionProofState proof; // written by the packet build
    std::int32_t writeSlot = 0;  // packet ring buffer the builders fill this frame (queueing thread)
    std::int32_t forceTileType = 25; // 25 = not forced
    std::int32_t tileCursor = 0; // next tile a text page draws; engine thread only
    TileMap sectionMap;  // offset in the screen; for wiring 9 also positions and their bounds
    TileMap lastGoodMap; // only its positions are used
    SharedText name;
    SharedText mapFile;
    // Colour capabilities that the Gamma colour mode consults for forced YUV modes 0 and 2.
    bool firstColourCapability = false;
    bool secondColourCapability = false;
    std::weak_ptr<Screen> screenLink;
    std::weak_ptr<Adapter> adapterLink;

    // Guards the section's fields against concurrent readers. Taken after its screen's lock.
    mutable std::shared_mutex lock;
    // The section's QML facade, or null; only under facadeMutex() (shell/objects/screen_qml.h).
    SectionQml* sectionQml = nullptr;
    // Its screen's QML facade; null when the screen is gone or has none (shell/objects/screen_qml.cpp).
    ScreenQml* screenQml() const;

    // ---- Model operations (model/section_operations.cpp) ----
    // The one way QML, remote writes and scripts change a section: each checks the value
    // (refusals are logged at level 0), stops when nothing changes, stores it, posts its
    // GuiUpdate, emits the facade's signals and arms the deferred settings save. They take no
    // lock of their own; the caller holds a shared_ptr to the section for the whole call.
    void setName(const std::string& text);
    void setMapFile(const std::string& path);
    // 0..9; others (a negative value too) are refused.
    void setWiring(std::uint32_t value);
    // 1..32767; others are refused.
    void setTilesWide(std::int32_t value);
    void setTilesHigh(std::int32_t value);
    // Below 1 stores 0.
    void setOffsetX(std::int32_t value);
    void setOffsetY(std::int32_t value);
    void setProof(bool value);
    // Rebinds the section (an empty adapter unbinds it) and arms the save; nothing when it is
    // bound there already. Structural: its callers hold the stopped engine.
    void setAdapter(const std::shared_ptr<Adapter>& adapter);
    // The rebinding itself, for a caller that holds the engine (it arms no save).
    void attachAdapter(const std::shared_ptr<Adapter>& adapter);
    // Takes the section out of its screen on the GUI thread (now, or at its next pass); dropped
    // while the engine is not stopped.
    void remove();
    // GUI thread: the work of remove.
    void removeTask();

    // Grid size actually used (wiring 8: found by arrangement; wiring 9: one row of map positions).
    std::int32_t columns() const;
    std::int32_t rows() const;
    std::int32_t tileCount() const;
    std::int32_t strandCount() const { return columns(); }
    // Pixel offset within the screen: for wiring 9 the smallest stored tile position.
    std::int32_t offsetX() const;
    std::int32_t offsetY() const;

    // Pixel offset within the desktop: offsetX/offsetY plus the screen's origin (the offset alone
    // when the screen is gone).
    std::int32_t screenOffsetX() const;
    std::int32_t screenOffsetY() const;
    // Pixel size of the section's frame: the bounds of its map positions for the custom wiring,
    // its tile grid otherwise. Throw std::out_of_range for a tile type outside the table.
    std::int32_t pixelWidth() const;
    std::int32_t pixelHeight() const;

    std::int32_t firstTileId() const;
    bool screenIsExtra() const;
    // `name`, or "Section N" after the section's position in its screen.
    std::string displayName() const;
    // The grid as an operator reads it: "3 x 2", or the number of positions for the custom wiring.
    std::string describe() const;
    // The YUV mode the packet builders use: the screen's, or the section's own choice when the
    // screen leaves it open; 1 when the screen is gone.
    std::int32_t colourSpace() const;

    // The frame the section is rendered into, in the screen's activeFormat. Throws
    // std::bad_weak_ptr when the screen is gone and std::out_of_range for an unknown tile type.
    FrameInfo frameInfo() const;

    // Top-left pixel of chain tile j inside the section's frame. Throws std::out_of_range when
    // the tile type is not in the tile type table.
    PixelPoint tileGeometry(std::int32_t j, bool useRemap) const;
    // The tile at grid cell (x, y) of a grid of that wiring and size, or empty: beyond the tile
    // list, for a wiring outside 0..9, or when the screen is gone.
    std::shared_ptr<Tile> tileAtGrid(std::int32_t x, std::int32_t y, std::int32_t wiring, std::int32_t columns,
                                     std::int32_t rows) const;

    // Video packets per tile in the screen's effective format; 0 when the screen is gone.
    std::int32_t videoPacketsPerTile() const;

    // Reads a map file's "tiles" ({"x", "y"} per tile) into the positions of sectionMap, under the
    // section's own lock. A "file:///" URL (any letter case) names a local file. A file that cannot
    // be read or parsed, or that lists more tiles than a map may hold (logged with the file and
    // the count), empties the positions; a "tiles" that is not an array keeps them. False on
    // either fault. The second form reads at most `tilesLeft` tiles and takes what it read from
    // it: the map files read for one settings file share one bound.
    bool readMapFile(const std::string& path);
    bool readMapFile(const std::string& path, std::size_t& tilesLeft);
    // The section's last good map file under the data root: "maps/<adapter>_<chainIndex>.map";
    // empty without a live adapter.
    std::string mapFileName() const;
    // Gives each tile the grid position of its entry in sectionMap and recomputes the map's
    // bounds. Throws std::out_of_range when the tile type is not in the tile type table.
    void applyTilePositions();
    // Gives tile k the grid cell of chain position k for wirings 0..7 (tiles beyond the grid get
    // (0, 0)); other wirings keep their positions.
    void layoutByWiring();
    // One entry per tile in chain order: its grid position, its desktop pixel position and uid.
    TileMap currentPositions() const;
    // Restores tile positions from the last good map when the adapter lost or gained tiles and
    // allows the remap: 3 without a live adapter; when the adapter has exactly as many tiles as
    // places, 0 when the current positions equal the last good ones, else 2; otherwise 1.
    std::int32_t remapToLastGood();
    // Lays the tiles out from the neighbours they reported at enumeration and sizes the auto
    // grid; returns the number of separate groups. Throws std::invalid_argument for a tile
    // without an IPv4 address. Takes no lock.
    std::int32_t arrange();
    // Puts a forced tile type on the section and on its tiles, logging each change. False when
    // nothing forces the type and some tile has another type than the section. Throws
    // std::out_of_range when a forced type is not in the tile type table.
    bool applyForcedTileType();
};

} // namespace tavrel
