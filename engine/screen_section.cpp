/*
 * Computes a section's tile grid, the pixel origin of each tile and its packet count from its
 * wiring, size and map, and loads custom tile positions from a JSON map file. chainIndexToGrid
 * turns a position along the cable into a grid cell for the eight serpentine wirings. tileGeometry
 * builds on that cell, or on positions stored in the tiles, to give a tile's pixel origin. For the
 * custom wiring, readMapFile fills sectionMap's positions. applyTilePositions then copies them
 * into the tiles and computes the bounds that offsetX, offsetY and the frame size read.
 */
#include "engine/screen_section.h"

#include "engine/screen.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include "foundation/settings_json.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tavrel {

namespace {

// This is the screen input value that tileGeometry compares against. Together with a pattern at or
// above FirstChainOrderPattern, it makes tiles lie in plain chain order.
constexpr std::int32_t PatternInputKind = 1;
// Patterns from this number on are drawn in plain chain order, whatever the wiring.
constexpr std::int32_t FirstChainOrderPattern = 19;

bool odd(std::int32_t line)
{
    // The bitwise test also works for negative lines: -1 counts as odd.
    return (line & 1) != 0;
}

} // namespace

PixelPoint chainIndexToGrid(std::int32_t j, std::int32_t wiring, std::int32_t columns, std::int32_t rows)
{
    // A grid never has fewer than one column or row; this also keeps a bad size from dividing by 0.
    const std::int32_t w = std::max(columns, 1);
    const std::int32_t h = std::max(rows, 1);
    // The wirings that run down or up fill a whole column before moving on, so a line is a column
    // of h tiles. The across wirings fill rows of w tiles.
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
        // Across wirings that start at the bottom count their lines upward from the last row.
        return {odd(line) ? w - 1 - p : p, h - 1 - line};
    case Wiring::TopRightDown:
        return {w - 1 - line, odd(line) ? h - 1 - p : p};
    case Wiring::TopRightAcross:
        return {odd(line) ? p : w - 1 - p, line};
    case Wiring::BottomRightUp:
        return {w - 1 - line, odd(line) ? p : h - 1 - p};
    case Wiring::BottomRightAcross:
        return {odd(line) ? p : w - 1 - p, h - 1 - line};
    default:
        // AutoWire, Custom and any other value fall back to plain row order with no reversal.
        return {p, line};
    }
}

ScreenSection::ScreenSection(const std::shared_ptr<Screen>& screen) : screenLink(screen) {}

std::int32_t ScreenSection::columns() const
{
    // Wiring 8 uses the grid found by arrangement, and wiring 9 uses one row as long as the map. A
    // zero or negative result is raised to 1, which keeps tileGeometry's division by columns()
    // defined.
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
    // Unlike columns() and rows(), this count is not raised to 1, so a 0 x 3 section has no tiles.
    // Wiring 8 still counts width*height, not the grid it found.
    return width * height;
}

std::int32_t ScreenSection::offsetX() const
{
    // Custom sections are placed at the smallest map position, which applyTilePositions computes.
    // Other sections use the stored offset.
    return wiring == Wiring::Custom ? sectionMap.minX : sectionMap.offsetX;
}

std::int32_t ScreenSection::offsetY() const
{
    return wiring == Wiring::Custom ? sectionMap.minY : sectionMap.offsetY;
}

std::int32_t ScreenSection::firstTileId() const
{
    // Returns 0 for a section with no tiles or with a null first tile.
    if (tiles.empty() || !tiles.front())
        return 0;
    return static_cast<std::int32_t>(tiles.front()->id);
}

bool ScreenSection::screenIsExtra() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    // A section whose screen is gone counts as extra.
    return !screen || screen->isExtra;
}

PixelPoint ScreenSection::tileGeometry(std::int32_t j, bool useRemap) const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return {};
    // at() throws for a tile type that is not in the table.
    const TileDef& def = tileTypeTable().at(tileType);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    // Patterns from FirstChainOrderPattern on ignore both the wiring and the maps. Example: with 4
    // columns of tiles 8 pixels square, j=5 lands at (8, 8).
    const bool chainOrder =
        screen->input == PatternInputKind && screen->patternRenderer.pattern >= FirstChainOrderPattern;
    if (chainOrder)
        return {(j % columns()) * tw, (j / columns()) * th};

    // An index outside the tiles gives no tile, and the remap and custom branches then return
    // (0,0).
    const Tile* tile = j >= 0 && static_cast<std::size_t>(j) < tiles.size() ? tiles[j].get() : nullptr;
    // Remapped positions are used only when the caller asks for them and the section is marked
    // remapped. They are already in pixels and are not scaled by the tile size.
    if (remapped && useRemap)
        return tile ? PixelPoint{tile->mapX, tile->mapY} : PixelPoint{};
    if (wiring == Wiring::Custom)
        return tile ? PixelPoint{tile->tileX, tile->tileY} : PixelPoint{};
    // This uses the stored width and height rather than columns(), so wiring 8 falls to row order
    // over the configured width.
    const PixelPoint cell = chainIndexToGrid(j, wiring, width, height);
    return {cell.x * tw, cell.y * th};
}

std::int32_t ScreenSection::videoPacketsPerTile() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return 0;
    return static_cast<std::int32_t>(packetsPerTile(tileType, screen->effectiveFormat()));
}

namespace {

// "file:///srv/maps/a.map" names /srv/maps/a.map: only the scheme and authority are dropped, so
// the path stays absolute.
std::string stripFileScheme(const std::string& path)
{
    static const std::string scheme = "file://";
    if (path.size() < scheme.size() + 1 || path[scheme.size()] != '/')
        return path;
    // The scheme literal is lower case, so lowering each input byte is enough for a
    // case-insensitive match.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[i])) != scheme[i])
            return path;
    return path.substr(scheme.size());
}

} // namespace

bool ScreenSection::readMapFile(const std::string& path)
{
    // The exclusive lock is held for the whole read, so readers never see half-replaced positions.
    std::unique_lock<std::shared_mutex> guard(lock);
    std::ifstream file(stripFileScheme(path), std::ios::binary);
    // A file that cannot be opened reads as empty text. Empty text fails to parse in rapidjson,
    // which empties the positions.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError()) {
        sectionMap.positions.clear();
        return false;
    }
    // A document without a "tiles" member is treated as a valid empty map.
    const rapidjson::Value* list = jsonMember(doc, "tiles");
    if (!list) {
        sectionMap.positions.clear();
        return true;
    }
    // A "tiles" member that is not an array leaves the old positions in place and reports failure.
    if (!list->IsArray())
        return false;
    std::vector<TilePosition> positions;
    positions.reserve(list->Size());
    for (const rapidjson::Value& entry : list->GetArray()) {
        // Entries are pushed in array order, so position i belongs to chain tile i in
        // applyTilePositions.
        TilePosition p;
        readJsonInt(entry, "x", p.tileX);
        readJsonInt(entry, "y", p.tileY);
        positions.push_back(p);
    }
    // The positions are replaced only after the whole array has been read.
    sectionMap.positions = std::move(positions);
    return true;
}

void ScreenSection::applyTilePositions()
{
    const TileDef& def = tileTypeTable().at(tileType);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    TileMap& map = sectionMap;
    // An empty map leaves every bound at 0, which gives a custom section a pixel size of 0.
    map.minX = map.minY = map.maxX = map.maxY = 0;
    for (std::size_t i = 0; i < map.positions.size(); ++i) {
        const TilePosition& p = map.positions[i];
        // Positions beyond the tile count still widen the bounds. Tiles beyond the positions keep
        // their old place.
        if (i < tiles.size() && tiles[i]) {
            tiles[i]->tileX = p.tileX;
            tiles[i]->tileY = p.tileY;
        }
        if (i == 0) {
            map.minX = p.tileX;
            map.minY = p.tileY;
            // The max bounds are exclusive. With 8x8 tiles, a first tile at (16,0) gives minX 16
            // and maxX 24, so the width is 8.
            map.maxX = p.tileX + tw;
            map.maxY = p.tileY + th;
            continue;
        }
        map.minX = std::min(map.minX, p.tileX);
        map.minY = std::min(map.minY, p.tileY);
        map.maxX = std::max(map.maxX, p.tileX + tw);
        map.maxY = std::max(map.maxY, p.tileY + th);
    }
}

} // namespace tavrel
