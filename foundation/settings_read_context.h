#pragma once
// What the settings loader hands to the record readers, and the option bits of the screen and
// section writers.

#include <cstdint>

namespace tavrel {

struct AdapterRegistry;

struct SettingsReadContext {
    std::int32_t version = 0;           // the settings file's version
    std::int32_t captureInputCount = 0; // capture inputs read so far; the next one binds to this card
    AdapterRegistry* registry = nullptr; // sections are linked to its adapters; null leaves links alone
};

enum ScreenJsonFlag : int {
    WithTiles = 0x10000,             // every section record carries its "tiles"
    WithTileNames = 0x40000,         // every tile entry carries "tnl", the tile's name
    WithFormatNameAndHeat = 0x80000, // "pixelFormat" (a name) in place of "format", and "heat"
};

} // namespace tavrel
