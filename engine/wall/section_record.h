#pragma once
// JSON form of a screen section and of the tile positions it carries (settings file, "last.map",
// remote replies), and the readers that fill a ScreenSection and its tile maps from it.

#include "engine/wall/tile_map.h"
#include "foundation/settings_json.h"
#include "foundation/settings_read_context.h"

#include <memory>

namespace tavrel {

class Screen;
class ScreenSection;

// Honours WithTiles and WithTileNames. Takes no lock: the caller holds screenListLock at least shared.
rapidjson::Value sectionToJson(const ScreenSection& section, JsonAllocator& allocator, int flags);
// One entry per tile of the section: "tileX", "tileY", "pixelX", "pixelY", "uid" (three signed
// 32-bit integers) and, under WithTileNames, "tnl".
rapidjson::Value tilePositionsToJson(const ScreenSection& section, JsonAllocator& allocator, int flags);
// Every section of SectionList outside the extra screen, flags 0, under screenListLock shared.
rapidjson::Value sectionsToJson(JsonAllocator& allocator);

// Fills one section from its record. Sizes and the requested position are held to values the
// engine can use. A named map file is read into the current map and applied to the tiles. With a
// registry in the context, a present "adapter" relinks the section to the adapter of that system
// name (or to none, keeping the name). Never throws: a failure ends the record, keeping what was read.
void sectionFromJson(const SettingsReadContext& context, ScreenSection& section, const rapidjson::Value& value);

// Replaces the map's positions with the entries of a JSON array (emptied for any other value).
void tilePositionsFromJson(TileMap& map, const rapidjson::Value& value);

// Sets the uid only from an array of exactly three 32-bit integers (signed or unsigned).
void boardUidFromJson(BoardUid& uid, const rapidjson::Value& value);

// Stores the "tiles" of a "last.map" document's "screens" in the saved layouts (lastGoodMap) of
// the sections of ScreenList, matched by index. Takes no lock.
void tileMapFromJson(const rapidjson::Value& screens);
// The same for one screen and its element.
void sectionTilesFromJson(Screen& screen, const rapidjson::Value& screenValue);

} // namespace tavrel
