#pragma once
// The files that keep tile positions between runs: a section's map file ("tiles" of "x", "y",
// "uid"), the last good map of an adapter's section ("tiles" of "tileX", "tileY", "uid") and
// "last.map", the whole wall as last seen in good order. Writers replace a file through a
// temporary one, so a failed write leaves the old file whole; they report failure by their result.

#include "engine/wall/tile_map.h"

#include <string>

namespace tavrel {

class ScreenSection;

// Writes the section's tiles in chain order as its map file: pixel positions in the section
// ("x", "y") and LED-board uids. Takes no lock.
bool writeMapFile(const ScreenSection& section, const std::string& path);

// Replaces the map's positions with the file's "tiles"; false, leaving the map alone, when the
// file is unreadable, not JSON, has no "tiles" array or more tiles than a map may hold (logged).
bool readEnumerationMap(TileMap& map, const std::string& path);

// Writes every screen of ScreenList but the extra one, with each section's tiles. Caller holds
// screenListLock.
bool writeLastMap(const std::string& path);
// Stores the file's tile entries as the last good maps of the sections, matched by screen and
// section position. False only when the file is unreadable, not JSON, or holds more screens,
// sections in a screen or tiles in all than their bounds (logged; nothing is stored). Caller
// holds screenListLock exclusively.
bool readLastMap(const std::string& path);

} // namespace tavrel
