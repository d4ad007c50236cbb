#pragma once
// Turning an enumeration into a usable wall: orphan sections for tiles no section has room for,
// every tile's place in its section, the comparison with the last good layout and "last.map".
// Everything here expects the caller to hold screenListLock exclusively with the engine stopped.

#include <cstdint>

namespace tavrel {

struct AdapterRegistry;

struct LayoutResult {
    std::uint8_t ready = 1;   // the layout is usable; always 1
    std::uint8_t written = 0; // the last good layout was stored and "last.map" written
};

// The whole step after all adapters were enumerated. Rebuilds the sections from the registry
// (taking its lock inside), builds or removes the extra screen, lays out every section, recomputes
// sectionExtent and, when the wall is new or a tile moved, stores the last good maps and writes
// "last.map" under the data root (written is 0 when that write failed, which is logged). Throws
// std::out_of_range for a section whose tile type is not in the tile type table.
LayoutResult layoutAfterEnumeration(AdapterRegistry& registry);

// Puts the tiles no section of their adapter has room for into orphan sections of the extra
// screen ("Orphan Tiles"), creating it when needed and removing it when it ends up empty.
void collectOrphanTiles();

// 3: no section has a last good map to compare with; 2: a tile sits elsewhere; 1: tiles were
// added or removed; 0: the same wall.
std::int32_t compareLastGoodMaps();

// Every section's last good map becomes its current positions.
void storeLastGoodMaps();

// Last good entries, over all sections, whose uid belongs to no tile of TileList.
std::int32_t countMissingTiles();

} // namespace tavrel
