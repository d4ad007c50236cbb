#pragma once
// What the settings loader hands to the record readers, and the option bits of the screen and
// section writers.

#include "foundation/list_bounds.h"

#include <cstddef>
#include <cstdint>

namespace tavrel {

struct AdapterRegistry;

struct SettingsReadContext {
    std::int32_t version = 0;           // the settings file's version
    std::int32_t captureInputCount = 0; // capture inputs read so far; the next one binds to this card
    AdapterRegistry* registry = nullptr; // sections are linked to its adapters; null leaves links alone
    // Tiles the sections' map files may still bring in: all of one file's maps share one bound,
    // so that many sections naming one large map cannot take the memory either. The readers
    // take from it as they read (the context is theirs for one load).
    mutable std::size_t mapTilesLeft = listBound::tilesPerMap;
};

enum ScreenJsonFlag : int {
    WithTiles = 0x10000,             // every section record carries its "tiles"
    WithTileNames = 0x40000,         // every tile entry carries "tnl", the tile's name
    WithFormatNameAndHeat = 0x80000, // "pixelFormat" (a name) in place of "format", and "heat"
};

} // namespace tavrel
