#include "engine/screen_section.h"

#include "engine/screen.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <algorithm>

namespace tavrel {

namespace {

constexpr std::int32_t PatternInputKind = 1;
// Patterns from this number on are drawn in plain chain order, whatever the wiring.
constexpr std::int32_t FirstChainOrderPattern = 19;

bool odd(std::int32_t line)
{
    return (line & 1) != 0;
}

} // namespace

PixelPoint chainIndexToGrid(std::int32_t j, std::int32_t wiring, std::int32_t columns, std::int32_t rows)
{
    // A grid never has fewer than one column or row; this also keeps a bad size from dividing by 0.
    const std::int32_t w = std::max(columns, 1);
    const std::int32_t h = std::max(rows, 1);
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
    default:
        return {p, line};
    }
}

ScreenSection::ScreenSection(const std::shared_ptr<Screen>& screen) : screenLink(screen) {}

std::int32_t ScreenSection::columns() const
{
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
    return width * height;
}

std::int32_t ScreenSection::offsetX() const
{
    return wiring == Wiring::Custom ? sectionMap.minX : sectionMap.offsetX;
}

std::int32_t ScreenSection::offsetY() const
{
    return wiring == Wiring::Custom ? sectionMap.minY : sectionMap.offsetY;
}

std::int32_t ScreenSection::firstTileId() const
{
    if (tiles.empty() || !tiles.front())
        return 0;
    return static_cast<std::int32_t>(tiles.front()->id);
}

bool ScreenSection::screenIsExtra() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    return !screen || screen->isExtra;
}

PixelPoint ScreenSection::tileGeometry(std::int32_t j, bool useRemap) const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return {};
    const TileDef& def = tileTypeTable().at(tileType);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    const bool chainOrder =
        screen->input == PatternInputKind && screen->patternRenderer.pattern >= FirstChainOrderPattern;
    if (chainOrder)
        return {(j % columns()) * tw, (j / columns()) * th};

    const Tile* tile = j >= 0 && static_cast<std::size_t>(j) < tiles.size() ? tiles[j].get() : nullptr;
    if (remapped && useRemap)
        return tile ? PixelPoint{tile->mapX, tile->mapY} : PixelPoint{};
    if (wiring == Wiring::Custom)
        return tile ? PixelPoint{tile->tileX, tile->tileY} : PixelPoint{};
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

} // namespace tavrel
