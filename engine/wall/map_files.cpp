/*
 * Reads and writes the JSON files that keep tile positions: a section's map file, an enumeration
 * map and "last.map". Writers build a rapidjson document, serialize it with four-space indentation
 * and hand the text to QSaveFile, so the target is replaced only when the whole text has been
 * written. Readers parse through readJsonFile and check list sizes against the listBound limits
 * before anything is stored; a file over a bound is logged and refused as a whole. writeLastMap
 * and readLastMap work on ScreenList through screensToJsonUnlocked and tileMapFromJson, which is
 * why their callers must hold screenListLock.
 */
#include "engine/wall/map_files.h"

#include "engine/wall/local_file_path.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/section_record.h"
#include "engine/wall/screen_record.h"
#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/message_hub.h"
#include "foundation/settings_json.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <QSaveFile>
#include <QString>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <exception>

namespace tavrel {

namespace {

bool parseFile(const std::string& path, rapidjson::Document& doc)
{
    // Only success or failure reaches the callers, so an unreadable file and one that is not JSON
    // are handled the same way.
    return static_cast<bool>(readJsonFile(path, doc));
}

// Four-space indentation, through a temporary file renamed over the old one.
bool writeFile(const std::string& path, const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    // A text that fitsReadBound rejects is refused before the file is opened, so the old file
    // stays untouched instead of being replaced by one the readers would refuse.
    if (!value.Accept(writer) || !fitsReadBound(path, buffer.GetSize()))
        return false;
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto size = static_cast<qint64>(buffer.GetSize());
    if (file.write(buffer.GetString(), size) != size) {
        // Cancelling discards the temporary file after a short write, leaving the old file as it
        // was.
        file.cancelWriting();
        return false;
    }
    // commit moves the temporary file over the target; its result becomes the writer's result.
    return file.commit();
}

// A map over a bound is refused whole, as one that does not parse.
bool refuse(const std::string& path, const std::string& why)
{
    log("Map file " + path + " not loaded: " + why, LogLevel::Error);
    return false;
}

// The wall of "last.map": its screens and sections as in the settings file, and the tiles of one
// map in all.
std::string lastMapOverBound(const rapidjson::Value* screens)
{
    // screensOverBound checks the screen and per-screen section counts; when it reports a reason,
    // or "screens" is missing or not an array, that result is returned without counting tiles.
    std::string why = screensOverBound(screens);
    if (!why.empty() || !screens || !screens->IsArray())
        return why;
    // Tiles are summed over every section of every screen, so two sections of 600 tiles count as
    // 1200 against tilesPerMap rather than 600 each.
    std::size_t tiles = 0;
    for (const rapidjson::Value& screen : screens->GetArray())
        if (const rapidjson::Value* sections = jsonMember(screen, "sections"); sections && sections->IsArray())
            for (const rapidjson::Value& section : sections->GetArray())
                if (const rapidjson::Value* list = jsonMember(section, "tiles"); list && list->IsArray())
                    tiles += list->Size();
    return countOverBound(tiles, listBound::tilesPerMap, "tiles");
}

} // namespace

bool writeMapFile(const ScreenSection& section, const std::string& path)
{
    // Any std::exception raised while building or writing the document, such as from the tile type
    // lookup, turns into a false result.
    try {
        rapidjson::Document doc(rapidjson::kObjectType);
        JsonAllocator& allocator = doc.GetAllocator();
        rapidjson::Value list(rapidjson::kArrayType);
        for (const auto& tile : section.tiles) {
            // Null tile pointers are skipped and leave no entry in the file.
            if (!tile)
                continue;
            // Grid wirings keep grid cells in the tiles; the custom wiring already keeps pixels.
            std::int32_t x = tile->tileX;
            std::int32_t y = tile->tileY;
            // Worked example: in a grid wiring, a tile at cell (2, 1) of a type 64 by 32 pixels is
            // written as x 128, y 32.
            if (section.wiring != Wiring::Custom) {
                const TileDef& def = tileTypeTable().at(tile->tileType);
                x *= static_cast<std::int32_t>(def.width);
                y *= static_cast<std::int32_t>(def.height);
            }
            rapidjson::Value entry(rapidjson::kObjectType);
            entry.AddMember("x", x, allocator);
            entry.AddMember("y", y, allocator);
            entry.AddMember("uid", jsonString(tile->ledBoardUid.toString(), allocator), allocator);
            list.PushBack(entry, allocator);
        }
        doc.AddMember("tiles", list, allocator);
        return writeFile(localFilePath(path), doc);
    } catch (const std::exception&) {
        return false;
    }
}

bool readEnumerationMap(TileMap& map, const std::string& path)
{
    rapidjson::Document doc;
    if (!parseFile(path, doc))
        return false;
    const rapidjson::Value* tiles = jsonMember(doc, "tiles");
    if (!tiles || !tiles->IsArray())
        return false;
    // The size is checked before anything is read into `map`, so an oversized file changes
    // nothing.
    if (const std::string why = listOverBound(tiles, listBound::tilesPerMap, "tiles"); !why.empty())
        return refuse(path, why);
    // Only the positions are taken from the parsed map; any other member of `map` keeps its value.
    TileMap read;
    tilePositionsFromJson(read, *tiles);
    map.positions = std::move(read.positions);
    return true;
}

bool writeLastMap(const std::string& path)
{
    try {
        rapidjson::Document doc(rapidjson::kObjectType);
        JsonAllocator& allocator = doc.GetAllocator();
        // WithTiles includes each section's tiles. The serializer reads ScreenList without
        // locking, relying on the caller holding screenListLock.
        doc.AddMember("screens", screensToJsonUnlocked(allocator, WithTiles), allocator);
        return writeFile(path, doc);
    } catch (const std::exception&) {
        return false;
    }
}

bool readLastMap(const std::string& path)
{
    rapidjson::Document doc;
    if (!parseFile(path, doc))
        return false;
    const rapidjson::Value* screens = jsonMember(doc, "screens");
    // When no reason is reported, a file without "screens" stores nothing and still returns true.
    if (const std::string why = lastMapOverBound(screens); !why.empty())
        return refuse(path, why);
    if (screens)
        tileMapFromJson(*screens);
    return true;
}

} // namespace tavrel
