/*
 * Turns screen sections and their tile positions into rapidjson values and reads them back. The
 * writers emit camelCase keys only, adding per-tile entries under WithTiles, while readSection
 * also accepts the snake_case spellings, holds each number to a range, loads a named map file and
 * relinks the adapter by its system name. Saved layouts go the other way: tileMapFromJson walks
 * ScreenList, then each screen's sections, pairing them with the document by index and filling
 * lastGoodMap. Only sectionsToJson takes screenListLock; the other entry points rely on their
 * caller.
 */
#include "engine/wall/section_record.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

// Stored in place of any negative position read from a record; e.g. -1 and -7 both become -2.
constexpr std::int32_t NoPosition = -2;
// Each side of a section stays within this, so that tiles wide times tiles high cannot overflow.
constexpr std::int32_t MaxSectionSide = 32767;

// StringRef keeps a pointer to the key rather than a copy, so keys must outlive the document;
// every call here passes a string literal.
void addInt(rapidjson::Value& json, const char* key, std::int32_t value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addText(rapidjson::Value& json, const char* key, const std::string& value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
}

// Each 32-bit word is written as a signed integer, so 0xFFFFFFFF appears as -1; boardUidFromJson
// casts it back to the same word.
rapidjson::Value uidToJson(const BoardUid& uid, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kArrayType);
    for (const std::uint32_t part : {uid.w0, uid.w1, uid.w2})
        json.PushBack(rapidjson::Value(static_cast<std::int32_t>(part)), allocator);
    return json;
}

// The system name of the section's adapter while it is linked, else the name kept from the file.
std::string adapterNameOf(const ScreenSection& section)
{
    if (const std::shared_ptr<Adapter> adapter = section.adapterLink.lock())
        return adapter->deviceName;
    return section.adapterName;
}

// A name that matches no adapter leaves the section unlinked but keeps the name, so that it is
// written back unchanged and links again once the adapter returns.
void linkAdapter(const SettingsReadContext& context, ScreenSection& section, const rapidjson::Value& json)
{
    // Without a registry, or without an "adapter" member, the name and the link stay as they were.
    if (!context.registry)
        return;
    std::string name;
    if (!readJsonString(json, "adapter", name))
        return;
    section.adapterName = name;
    std::shared_ptr<Adapter> adapter;
    {
        // The registry's lock is held shared for the lookup only.
        std::shared_lock<std::shared_mutex> guard(context.registry->lock);
        adapter = context.registry->adapterBySystemName(name);
    }
    // A null result unlinks the section, while adapterName keeps the name.
    section.adapterLink = adapter;
}

void readSection(const SettingsReadContext& context, ScreenSection& s, const rapidjson::Value& json)
{
    // A size below one tile or a stray negative position would break the engine's geometry later.
    readClampedInt(json, "width", s.width, 1, MaxSectionSide);
    readClampedInt(json, "height", s.height, 1, MaxSectionSide);
    // Both spellings of a field are read into the same member in turn, snake_case first and
    // camelCase second.
    readClampedInt(json, "tile_type", s.tileType, 0, 25);
    readClampedInt(json, "tileType", s.tileType, 0, 25);
    readClampedInt(json, "wiring", s.wiring, 0, 9);
    readJsonBool(json, "detect_holes", s.detectHoles);
    readJsonBool(json, "detectHoles", s.detectHoles);
    readClampedInt(json, "scrape_x", s.sectionMap.offsetX, -MaxMapCoordinate, MaxMapCoordinate);
    readClampedInt(json, "scrapeX", s.sectionMap.offsetX, -MaxMapCoordinate, MaxMapCoordinate);
    readClampedInt(json, "scrape_y", s.sectionMap.offsetY, -MaxMapCoordinate, MaxMapCoordinate);
    readClampedInt(json, "scrapeY", s.sectionMap.offsetY, -MaxMapCoordinate, MaxMapCoordinate);
    readClampedInt(json, "force_tile_type", s.forceTileType, 0, 24);
    readClampedInt(json, "forceTileType", s.forceTileType, 0, 24);
    readJsonString(json, "name", s.name);
    readJsonString(json, "map_file", s.mapFile);
    readJsonString(json, "mapFile", s.mapFile);
    // readJsonInt reports whether a position was read, so only a value actually read is checked
    // for sign.
    if (readJsonInt(json, "position", s.position) && s.position < 0)
        s.position = NoPosition;
    readJsonBool(json, "generate_proofs", s.generateProofs);
    bool logoBox = false;
    // isLogoBox is read after generate_proofs and overrides it, so a logo box never generates
    // proofs. The writer stores only isLogoBox.
    if (readJsonBool(json, "isLogoBox", logoBox))
        s.generateProofs = !logoBox;

    if (!s.mapFile.empty()) {
        // The map file is read and applied before the adapter is linked.
        s.readMapFile(s.mapFile, context.mapTilesLeft);
        s.applyTilePositions();
    }
    linkAdapter(context, s, json);
}

} // namespace

// Entries follow slot order and skip empty slots, so their count is the number of present tiles.
rapidjson::Value tilePositionsToJson(const ScreenSection& section, JsonAllocator& allocator, int flags)
{
    rapidjson::Value list(rapidjson::kArrayType);
    for (const auto& tile : section.tiles) {
        if (!tile)
            continue;
        rapidjson::Value entry(rapidjson::kObjectType);
        const PixelPoint pixel = tilePosition(*tile);
        addInt(entry, "tileX", tile->tileX, allocator);
        addInt(entry, "tileY", tile->tileY, allocator);
        addInt(entry, "pixelX", pixel.x, allocator);
        addInt(entry, "pixelY", pixel.y, allocator);
        entry.AddMember("uid", uidToJson(tile->ledBoardUid, allocator), allocator);
        if (flags & WithTileNames)
            addText(entry, "tnl", tile->name(), allocator);
        list.PushBack(entry, allocator);
    }
    return list;
}

rapidjson::Value sectionToJson(const ScreenSection& s, JsonAllocator& allocator, int flags)
{
    rapidjson::Value json(rapidjson::kObjectType);
    addInt(json, "width", s.width, allocator);
    addInt(json, "height", s.height, allocator);
    addInt(json, "tileType", s.tileType, allocator);
    const std::string adapter = adapterNameOf(s);
    // Written only when non-empty, so a section with neither a link nor a kept name carries no
    // "adapter" member.
    if (!adapter.empty())
        addText(json, "adapter", adapter, allocator);
    addInt(json, "position", s.position, allocator);
    addInt(json, "wiring", s.wiring, allocator);
    json.AddMember("detectHoles", s.detectHoles, allocator);
    addInt(json, "scrapeX", s.sectionMap.offsetX, allocator);
    addInt(json, "scrapeY", s.sectionMap.offsetY, allocator);
    addText(json, "name", s.name, allocator);
    addText(json, "mapFile", s.mapFile, allocator);
    json.AddMember("isLogoBox", !s.generateProofs, allocator);
    // A forceTileType of 25 is left out of the record.
    if (s.forceTileType != 25)
        addInt(json, "forceTileType", s.forceTileType, allocator);
    if (flags & WithTiles)
        json.AddMember("tiles", tilePositionsToJson(s, allocator, flags), allocator);
    return json;
}

rapidjson::Value sectionsToJson(JsonAllocator& allocator)
{
    rapidjson::Value list(rapidjson::kArrayType);
    // The shared lock covers the whole walk; flags 0 means no tile lists are written.
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    for (const auto& section : SectionList)
        if (section && !section->screenIsExtra())
            list.PushBack(sectionToJson(*section, allocator, 0), allocator);
    return list;
}

void sectionFromJson(const SettingsReadContext& context, ScreenSection& section, const rapidjson::Value& value)
{
    // Only std::exception is caught, and the section keeps every field set before the throw.
    try {
        readSection(context, section, value);
    } catch (const std::exception&) {
        // What was read before the failure stays; the screen reader goes on with the next section.
    }
}

void boardUidFromJson(BoardUid& uid, const rapidjson::Value& value)
{
    // Any other shape, e.g. two or four elements, leaves the uid unchanged.
    if (!value.IsArray() || value.Size() != 3)
        return;
    // Words are gathered first so that a bad element, e.g. [1, "x", 3], leaves all three words of
    // uid untouched.
    std::uint32_t parts[3] = {};
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
        const rapidjson::Value& part = value[i];
        if (part.IsInt())
            parts[i] = static_cast<std::uint32_t>(part.GetInt());
        else if (part.IsUint())
            parts[i] = part.GetUint();
        else
            return;
    }
    uid.w0 = parts[0];
    uid.w1 = parts[1];
    uid.w2 = parts[2];
}

void tilePositionsFromJson(TileMap& map, const rapidjson::Value& value)
{
    // Cleared first, so any value other than an array leaves the map empty.
    map.positions.clear();
    if (!value.IsArray())
        return;
    try {
        for (const rapidjson::Value& entry : value.GetArray()) {
            // Fields absent from the entry keep TilePosition's defaults; each number read is held
            // to plus or minus MaxMapCoordinate.
            TilePosition p;
            readClampedInt(entry, "tileX", p.tileX, -MaxMapCoordinate, MaxMapCoordinate);
            readClampedInt(entry, "tileY", p.tileY, -MaxMapCoordinate, MaxMapCoordinate);
            readClampedInt(entry, "pixelX", p.pixelX, -MaxMapCoordinate, MaxMapCoordinate);
            readClampedInt(entry, "pixelY", p.pixelY, -MaxMapCoordinate, MaxMapCoordinate);
            if (const rapidjson::Value* uid = jsonMember(entry, "uid"))
                boardUidFromJson(p.uid, *uid);
            map.positions.push_back(p);
        }
    } catch (const std::exception&) {
        // The positions appended so far stay.
    }
}

void sectionTilesFromJson(Screen& screen, const rapidjson::Value& screenValue)
{
    const rapidjson::Value* sections = jsonMember(screenValue, "sections");
    if (!sections || !sections->IsArray())
        return;
    for (rapidjson::SizeType k = 0; k < sections->Size(); ++k) {
        // Ends at the first element past the screen's sections instead of skipping it. A section
        // whose element has no "tiles" keeps its lastGoodMap.
        if (k >= screen.sections.size())
            return;
        const rapidjson::Value* tiles = jsonMember((*sections)[k], "tiles");
        if (tiles && screen.sections[k])
            tilePositionsFromJson(screen.sections[k]->lastGoodMap, *tiles);
    }
}

void tileMapFromJson(const rapidjson::Value& screens)
{
    if (!screens.IsArray())
        return;
    for (rapidjson::SizeType i = 0; i < screens.Size(); ++i) {
        // Screens are paired with ScreenList by index, and the walk stops at the end of the
        // shorter of the two.
        if (i >= ScreenList.size())
            return;
        if (ScreenList[i])
            sectionTilesFromJson(*ScreenList[i], screens[i]);
    }
}

} // namespace tavrel
