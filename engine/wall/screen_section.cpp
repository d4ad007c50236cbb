/*
 * Maps a section's tiles between chain positions and grid cells for each wiring. It derives the
 * grid size, tile count, offsets and pixel size from the wiring: the stored sides, the auto grid,
 * or the custom map's positions and bounds. readMapFile fills sectionMap.positions under the
 * section's lock. applyTilePositions then copies those positions to the tiles and recomputes the
 * bounds that offsetX, offsetY, pixelWidth and pixelHeight read for the custom wiring, so those
 * values are only current after it has run. applyForcedTileType puts a forced tile type on the
 * section and its tiles.
 */
#include "engine/wall/screen_section.h"

#include "engine/wall/local_file_path.h"
#include "foundation/data_root.h"
#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/message_hub.h"
#include "foundation/settings_json.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <mutex>

namespace tavrel {

namespace {

// The bit test also gives the right answer for negative values. Odd serpentine lines run
// backwards.
bool odd(std::int32_t line)
{
    return (line & 1) != 0;
}

} // namespace

const char* wiringName(std::int32_t wiring)
{
    // Indexed by wiring number, so the order must match the Wiring constants 0..9.
    static const char* const names[] = {"top left down",     "top left across",     "bottom left up",
                                        "bottom left across", "top right down",      "top right across",
                                        "bottom right up",    "bottom right across", "auto wire",
                                        "custom"};
    if (wiring < 0 || wiring > Wiring::Custom)
        return "unknown";
    return names[wiring];
}

PixelPoint chainIndexToGrid(std::int32_t j, std::int32_t wiring, std::int32_t columns, std::int32_t rows)
{
    // A grid never has fewer than one column or row; this also keeps a bad size from dividing by 0.
    const std::int32_t w = std::max(columns, 1);
    const std::int32_t h = std::max(rows, 1);
    // The four down/up wirings run their lines along columns; every other number runs along rows.
    const bool columnLines = wiring == Wiring::TopLeftDown || wiring == Wiring::BottomLeftUp ||
                             wiring == Wiring::TopRightDown || wiring == Wiring::BottomRightUp;
    const std::int32_t line = columnLines ? j / h : j / w;
    const std::int32_t p = columnLines ? j % h : j % w;
    switch (wiring) {
    case Wiring::TopLeftDown:
        return {line, odd(line) ? h - 1 - p : p};
    case Wiring::TopLeftAcross:
        return {odd(line) ? w - 1 - p : p, line};
    case Wiring::BottomLeftUp:
        return {line, odd(line) ? p : h - 1 - p};
    case Wiring::BottomLeftAcross:
        return {odd(line) ? w - 1 - p : p, h - 1 - line};
    case Wiring::TopRightDown:
        return {w - 1 - line, odd(line) ? h - 1 - p : p};
    case Wiring::TopRightAcross:
        return {odd(line) ? p : w - 1 - p, line};
    case Wiring::BottomRightUp:
        return {w - 1 - line, odd(line) ? p : h - 1 - p};
    case Wiring::BottomRightAcross:
        return {odd(line) ? p : w - 1 - p, h - 1 - line};
    // Wirings 8, 9 and any unknown number fall back to plain row-major order.
    default:
        return {p, line};
    }
}

std::int32_t gridToChainIndex(std::int32_t x, std::int32_t y, std::int32_t wiring, std::int32_t columns,
                              std::int32_t rows)
{
    const std::int32_t w = std::max(columns, 1);
    const std::int32_t h = std::max(rows, 1);
    // Column lines: the line is a column counted from the first one, p the place along it.
    const auto columnLine = [h](std::int32_t line, std::int32_t fromTop) {
        // Example: TopLeftDown over 3 by 2, cell (1, 0): 1 * 2 + (2 - 1 - 0) = 3, which is the
        // inverse of the chainIndexToGrid example.
        return line * h + (odd(line) ? h - 1 - fromTop : fromTop);
    };
    const auto rowLine = [w](std::int32_t line, std::int32_t fromLeft) {
        return line * w + (odd(line) ? w - 1 - fromLeft : fromLeft);
    };
    switch (wiring) {
    case Wiring::TopLeftDown:
        return columnLine(x, y);
    case Wiring::BottomLeftUp:
        return columnLine(x, h - 1 - y);
    case Wiring::TopRightDown:
        return columnLine(w - 1 - x, y);
    case Wiring::BottomRightUp:
        return columnLine(w - 1 - x, h - 1 - y);
    case Wiring::TopLeftAcross:
        return rowLine(y, x);
    case Wiring::BottomLeftAcross:
        return rowLine(h - 1 - y, x);
    case Wiring::TopRightAcross:
        return rowLine(y, w - 1 - x);
    case Wiring::BottomRightAcross:
        return rowLine(h - 1 - y, w - 1 - x);
    case Wiring::AutoWire:
    case Wiring::Custom:
        return x + y * w;
    // Unlike chainIndexToGrid, a number outside 0..9 gets no row-major fallback here.
    default:
        return kNoChainIndex;
    }
}

// The link is weak, so a section does not keep its screen alive.
ScreenSection::ScreenSection(const std::shared_ptr<Screen>& screen) : screenLink(screen) {}

std::int32_t ScreenSection::columns() const
{
    // With the custom wiring the grid is one row with one column per map position. The max keeps
    // an empty map or an auto grid not yet arranged at 1.
    std::int32_t n = width;
    if (wiring == Wiring::AutoWire)
        n = autoColumns;
    else if (wiring == Wiring::Custom)
        n = static_cast<std::int32_t>(sectionMap.positions.size());
    return std::max(n, 1);
}

std::int32_t ScreenSection::rows() const
{
    std::int32_t n = height;
    if (wiring == Wiring::AutoWire)
        n = autoRows;
    else if (wiring == Wiring::Custom)
        n = 1;
    return std::max(n, 1);
}

std::int32_t ScreenSection::tileCount() const
{
    if (wiring == Wiring::Custom)
        return static_cast<std::int32_t>(sectionMap.positions.size());
    // Sides as an old settings file gave them: the product must not overflow.
    return saturate32(std::int64_t{width} * height);
}

std::int32_t ScreenSection::offsetX() const
{
    // For the custom wiring this is the minimum computed by applyTilePositions, not the stored
    // offset.
    return wiring == Wiring::Custom ? sectionMap.minX : sectionMap.offsetX.load();
}

std::int32_t ScreenSection::offsetY() const
{
    return wiring == Wiring::Custom ? sectionMap.minY : sectionMap.offsetY.load();
}

std::int32_t ScreenSection::pixelWidth() const
{
    // The lookup runs for the custom wiring too, so an unknown tile type throws in both branches.
    const auto tileWidth = static_cast<std::int32_t>(tileTypeTable().at(tileType).width);
    if (wiring == Wiring::Custom)
        return saturate32(std::int64_t{sectionMap.maxX} - sectionMap.minX);
    return saturate32(std::int64_t{columns()} * tileWidth);
}

std::int32_t ScreenSection::pixelHeight() const
{
    const auto tileHeight = static_cast<std::int32_t>(tileTypeTable().at(tileType).height);
    if (wiring == Wiring::Custom)
        return saturate32(std::int64_t{sectionMap.maxY} - sectionMap.minY);
    return saturate32(std::int64_t{rows()} * tileHeight);
}

std::int32_t ScreenSection::firstTileId() const
{
    if (tiles.empty() || !tiles.front())
        return 0;
    return static_cast<std::int32_t>(tiles.front()->id);
}

std::string ScreenSection::displayName() const
{
    // Sections are numbered from 1 for display.
    return name.empty() ? "Section " + std::to_string(index + 1) : name.str();
}

std::string ScreenSection::describe() const
{
    if (wiring == Wiring::Custom)
        return std::to_string(sectionMap.positions.size());
    if (wiring == Wiring::AutoWire)
        return std::to_string(autoColumns) + " x " + std::to_string(autoRows);
    return std::to_string(width) + " x " + std::to_string(height);
}

bool ScreenSection::readMapFile(const std::string& path)
{
    // A single file gets the whole per-map bound as its budget.
    std::size_t tilesLeft = listBound::tilesPerMap;
    return readMapFile(path, tilesLeft);
}

bool ScreenSection::readMapFile(const std::string& path, std::size_t& tilesLeft)
{
    const std::string file = localFilePath(path);
    std::string overBound;
    {
        // The exclusive lock covers parsing and storing. It is released before the log call.
        std::unique_lock<std::shared_mutex> guard(lock);
        rapidjson::Document doc;
        if (!readJsonFile(file, doc)) {
            sectionMap.positions.clear();
            return false;
        }
        const rapidjson::Value* list = jsonMember(doc, "tiles");
        // A file without "tiles" counts as an empty map and succeeds.
        if (!list) {
            sectionMap.positions.clear();
            return true;
        }
        // This is the only failure that keeps the old positions, and it logs nothing.
        if (!list->IsArray())
            return false;
        // The bound is the smaller of the budget still shared by this settings file's maps and the
        // per-map limit; listOverBound returns a non-empty message when the list exceeds it.
        const std::size_t bound = std::min(tilesLeft, listBound::tilesPerMap);
        overBound = listOverBound(list, bound, "tiles");
        if (overBound.empty()) {
            std::vector<TilePosition> positions;
            // The positions are built locally, so sectionMap changes only once every entry has
            // been read.
            positions.reserve(list->Size());
            for (const rapidjson::Value& entry : list->GetArray()) {
                TilePosition p;
                // An entry without "x" or "y" keeps the TilePosition's initial value for that
                // coordinate.
                readClampedInt(entry, "x", p.tileX, -MaxMapCoordinate, MaxMapCoordinate);
                readClampedInt(entry, "y", p.tileY, -MaxMapCoordinate, MaxMapCoordinate);
                positions.push_back(p);
            }
            // The shared budget shrinks only by what a successful read took.
            tilesLeft -= positions.size();
            sectionMap.positions = std::move(positions);
            return true;
        }
        sectionMap.positions.clear();
    }
    log("Map file " + file + " not loaded: " + overBound +
            (tilesLeft < listBound::tilesPerMap ? " (what is left for the map files of these settings)" : ""),
        LogLevel::Error);
    return false;
}

std::string ScreenSection::mapFileName() const
{
    const std::shared_ptr<Adapter> adapter = adapterLink.lock();
    if (!adapter)
        return {};
    return dataRoot() + "/maps/" + adapter->deviceName + "_" + std::to_string(chainIndex) + ".map";
}

void ScreenSection::applyTilePositions()
{
    // An unknown tile type throws here, before the bounds or any tile change.
    const TileDef& def = tileTypeTable().at(tileType);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    TileMap& map = sectionMap;
    // With no positions all four bounds stay 0.
    map.minX = map.minY = map.maxX = map.maxY = 0;
    for (std::size_t i = 0; i < map.positions.size(); ++i) {
        const TilePosition& p = map.positions[i];
        // Positions beyond the tile list still widen the bounds; tiles beyond the positions keep
        // their coordinates.
        if (i < tiles.size() && tiles[i]) {
            tiles[i]->tileX = p.tileX;
            tiles[i]->tileY = p.tileY;
        }
        // Example: tiles at (0, 0) and (64, 0) with 32-pixel tiles give bounds (0, 0) to (96, 32),
        // so pixelWidth is 96.
        const std::int32_t right = saturate32(std::int64_t{p.tileX} + tw);
        const std::int32_t bottom = saturate32(std::int64_t{p.tileY} + th);
        // The first position sets the bounds directly, so a map lying wholly away from the origin
        // does not stretch to include (0, 0).
        if (i == 0) {
            map.minX = p.tileX;
            map.minY = p.tileY;
            map.maxX = right;
            map.maxY = bottom;
            continue;
        }
        map.minX = std::min(map.minX, p.tileX);
        map.minY = std::min(map.minY, p.tileY);
        map.maxX = std::max(map.maxX, right);
        map.maxY = std::max(map.maxY, bottom);
    }
}

bool ScreenSection::applyForcedTileType()
{
    // 25 matches the default of forceTileType and tileType, meaning no type is forced.
    constexpr std::int32_t NotForced = 25;
    if (forceTileType != NotForced && forceTileType != tileType) {
        // at() throws for an unknown forced type before tileType changes.
        log("Screen tiletype is forced to: " + tileTypeTable().at(forceTileType).displayName, LogLevel::Caution);
        tileType = forceTileType;
    }
    bool result = true;
    for (const auto& tile : tiles) {
        if (!tile || tile->tileType == tileType)
            continue;
        // Without a forced type, a tile of another type keeps it and only makes the result false.
        if (forceTileType == NotForced) {
            result = false;
            continue;
        }
        tile->tileType = forceTileType;
        log("Tile " + std::to_string(tile->id) + "  type is forced to: " + tileTypeTable().at(forceTileType).displayName,
            LogLevel::Caution);
    }
    return result;
}

} // namespace tavrel
