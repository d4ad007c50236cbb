// What a section takes from its screen: its place on the desktop, its colour space and frame
// format, the plain chain order of the text pages, and whether it is on the extra screen.

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <algorithm>

namespace tavrel {

namespace {

constexpr std::int32_t PatternInputKind = 1;
// Patterns from this number on are drawn in plain chain order, whatever the wiring.
constexpr std::int32_t FirstChainOrderPattern = 19;

// Patterns from FirstChainOrderPattern on are drawn in chain order, row by row, whatever the wiring.
bool followsPatternRule(const Screen& screen)
{
    return screen.input == PatternInputKind && screen.patternRenderer.pattern >= FirstChainOrderPattern;
}

} // namespace

std::int32_t ScreenSection::screenOffsetX() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    return saturate32(std::int64_t{offsetX()} + (screen ? screen->x.load() : 0));
}

std::int32_t ScreenSection::screenOffsetY() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    return saturate32(std::int64_t{offsetY()} + (screen ? screen->y.load() : 0));
}

bool ScreenSection::screenIsExtra() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    return !screen || screen->isExtra;
}

std::int32_t ScreenSection::colourSpace() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return 1;
    if (screen->colourSpace == 3)
        return colourFlag != 0 ? 1 : 0;
    return screen->colourSpace;
}

FrameInfo ScreenSection::frameInfo() const
{
    const std::shared_ptr<Screen> screen(screenLink);
    FrameInfo fi;
    fi.tilesWide = columns();
    fi.tilesHigh = rows();
    fi.widthPx = pixelWidth();
    fi.heightPx = pixelHeight();
    fi.format = screen->frameFormat();
    fi.tileType = tileType;
    fi.colourSpace = screen->colourSpace;
    return fi;
}

PixelPoint ScreenSection::tileGeometry(std::int32_t j, bool useRemap) const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return {};
    const TileDef& def = tileTypeTable().at(tileType);
    const auto tw = static_cast<std::int32_t>(def.width);
    const auto th = static_cast<std::int32_t>(def.height);
    if (followsPatternRule(*screen))
        return {(j % columns()) * tw, (j / columns()) * th};

    const Tile* tile = j >= 0 && static_cast<std::size_t>(j) < tiles.size() ? tiles[j].get() : nullptr;
    if (remapped && useRemap)
        return tile ? PixelPoint{tile->mapX, tile->mapY} : PixelPoint{};
    if (wiring == Wiring::Custom)
        return tile ? PixelPoint{tile->tileX, tile->tileY} : PixelPoint{};
    const PixelPoint cell = chainIndexToGrid(j, wiring, width, height);
    return {cell.x * tw, cell.y * th};
}

std::shared_ptr<Tile> ScreenSection::tileAtGrid(std::int32_t x, std::int32_t y, std::int32_t wiring,
                                                std::int32_t columns, std::int32_t rows) const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return {};
    // A cell outside the grid would otherwise land on some other tile's chain position.
    if (x < 0 || y < 0 || x >= std::max(columns, 1) || y >= std::max(rows, 1))
        return {};
    const std::int32_t j = followsPatternRule(*screen) ? x + y * columns : gridToChainIndex(x, y, wiring, columns, rows);
    if (j < 0 || static_cast<std::size_t>(j) >= tiles.size())
        return {};
    return tiles[static_cast<std::size_t>(j)];
}

std::int32_t ScreenSection::videoPacketsPerTile() const
{
    const std::shared_ptr<Screen> screen = screenLink.lock();
    if (!screen)
        return 0;
    return static_cast<std::int32_t>(packetsPerTile(tileType, screen->effectiveFormat()));
}

PixelPoint tilePosition(const Tile& tile)
{
    const std::shared_ptr<ScreenSection> s = tile.section();
    if (!s)
        return {};
    const PixelPoint origin = s->tileGeometry(static_cast<std::int32_t>(tile.indexInSection), true);
    return {saturate32(std::int64_t{origin.x} + s->offsetX()), saturate32(std::int64_t{origin.y} + s->offsetY())};
}

std::uint32_t tileCapacity(const Adapter& adapter)
{
    std::uint32_t capacity = 0;
    for (const auto& section : adapter.sections) {
        if (!section->screenIsExtra())
            capacity += static_cast<std::uint32_t>(std::max(section->tileCount(), 0));
    }
    return capacity;
}

} // namespace tavrel
