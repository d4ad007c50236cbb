/*
 * Works out an adapter's screen side: its sections in chain order, which tiles each holds, the
 * bytes and pacing packets a frame needs, and the screens it feeds. rebuildChain keeps this
 * consistent: it makes chain indices unique, renumbers positions, hands tiles out again through
 * distributeTiles, and refreshes the firmware range and singleScreen. addSection appends a section
 * built from the adapter's extra tiles. Sections reach screens through weak links, so a screen
 * that is gone is skipped. bytesPerFrame, adapterScreens and sectionsInChainOrder take the
 * adapter's shared lock; the functions that change the adapter take none.
 */
#include "engine/wall/adapter_sections.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tiles/adapter.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

std::int64_t bitsPerPixel(std::int32_t format)
{
    // Any format not listed here, Rgb16 among them, counts as 48 bits.
    switch (format) {
    case PixelFormat::Rgb8:
        return 24;
    case PixelFormat::L:
        return 16;
    case PixelFormat::L8:
        return 8;
    case PixelFormat::Yuv422:
        return 16;
    case PixelFormat::Yuv420:
        return 12;
    default:
        return 48;
    }
}

void linkTileToSection(Tile& tile, const std::shared_ptr<ScreenSection>& section, std::uint32_t firstId,
                       bool strandNames)
{
    tile.sectionLink = section;
    tile.screenLink = section->screenLink;
    // indexInSection is the tile's id less the section's first id, so ids 10..13 under first id 10
    // become 0..3. Strand names are turned on only when the adapter has more than one strand.
    tile.indexInSection = tile.id - firstId;
    tile.strandName = strandNames;
}

void updateSingleScreen(Adapter& adapter)
{
    std::vector<Screen*> distinct;
    for (const auto& section : adapter.sections) {
        std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (screen && std::find(distinct.begin(), distinct.end(), screen.get()) == distinct.end())
            distinct.push_back(screen.get());
    }
    // At most one distinct live screen counts as single, and an adapter with no sections is single
    // too.
    adapter.singleScreen = distinct.size() < 2;
}

} // namespace

std::uint32_t bytesPerFrame(const Adapter& adapter)
{
    std::shared_lock<std::shared_mutex> guard(adapter.lock);
    std::int64_t sum = 0;
    for (const auto& section : adapter.sections) {
        const TileDef& def = tileTypeTable().at(section->tileType);
        const std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (!screen)
            continue; // its screen is gone: no frame goes out for it
        // Auto takes the first section's format, and 24 bits when that is Auto too.
        const std::int64_t bits = bitsPerPixel(screen->effectiveFormat());
        // A 16 x 8 tile in Yuv420 (12 bits) with 4 tiles adds 12 * 8 * 16 * 4 / 8 = 768 bytes.
        sum += bits * def.height * def.width * static_cast<std::int64_t>(section->tiles.size()) / 8;
    }
    return static_cast<std::uint32_t>(sum);
}

std::vector<std::shared_ptr<Screen>> adapterScreens(const Adapter& adapter)
{
    std::shared_lock<std::shared_mutex> guard(adapter.lock);
    std::vector<std::shared_ptr<Screen>> result;
    for (const auto& section : adapter.sections) {
        std::shared_ptr<Screen> screen = section->screenLink.lock();
        if (screen && std::find(result.begin(), result.end(), screen) == result.end())
            result.push_back(std::move(screen));
    }
    return result;
}

void distributeTiles(Adapter& adapter)
{
    // Works on a copy so each section's share can be cut from the front.
    std::vector<std::shared_ptr<Tile>> remaining = adapter.tiles;
    const bool strandNames = adapter.strands.size() > 1;
    const auto& sections = adapter.sections;
    std::int32_t chain = 0;
    // Each pass looks up the section holding the current chain index, 0, 1 and so on. The index
    // advances only when a section takes tiles, so no more passes run than there are sections.
    for (std::size_t pass = 0; pass < sections.size(); ++pass) {
        auto found = std::find_if(sections.begin(), sections.end(),
                                  [chain](const std::shared_ptr<ScreenSection>& s) { return s->chainIndex == chain; });
        if (found == sections.end())
            break; // a gap in the chain: the sections after it keep their tiles
        const std::shared_ptr<ScreenSection>& section = *found;
        // The extra screen's sections take nothing here and hold the chain where it is.
        if (section->screenIsExtra())
            continue;
        // A negative tileCount counts as zero. Capacities 4 and 6 with 8 tiles give 4 and 4.
        const std::size_t capacity = static_cast<std::size_t>(std::max(section->tileCount(), 0));
        const std::size_t count = std::min(capacity, remaining.size());
        section->tiles.assign(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(count));
        remaining.erase(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(count));
        ++chain;
        const auto firstId = static_cast<std::uint32_t>(section->firstTileId());
        for (const auto& tile : section->tiles) {
            if (tile)
                linkTileToSection(*tile, section, firstId, strandNames);
        }
    }
    // Tiles no section took, including those past a gap in the chain, become the extra tiles.
    adapter.extraTiles = std::move(remaining);
}

std::int32_t pacingTotal(const Adapter& adapter)
{
    std::int32_t total = 0;
    for (const auto& section : adapter.sections) {
        // rows() is the strand length for auto wiring, 1 for custom maps, else the height; at least 1.
        const std::int32_t expected = section->strandCount() * section->rows();
        // The larger of the expected and held tile counts is used. Two strands of 5 rows holding 7
        // tiles at 3 packets per tile add 3 * 10 = 30.
        total += section->videoPacketsPerTile() * std::max(expected, static_cast<std::int32_t>(section->tiles.size()));
    }
    return total;
}

std::vector<std::shared_ptr<ScreenSection>> sectionsInChainOrder(const Adapter& adapter)
{
    std::vector<std::shared_ptr<ScreenSection>> ordered;
    {
        std::shared_lock<std::shared_mutex> guard(adapter.lock);
        // Copies under the shared lock and sorts outside it. std::sort is not stable, so equal
        // chain indices come out in no set order.
        ordered = adapter.sections;
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a->chainIndex < b->chainIndex; });
    return ordered;
}

void rebuildChain(Adapter& adapter)
{
    auto& sections = adapter.sections;
    // Each index 0..n-1 once: the first holder of an index keeps it, the rest take the
    // smallest free ones in list order.
    const auto n = static_cast<std::int32_t>(sections.size());
    // With indices 2, 2 and 7 on three sections, the first keeps 2 and the other two take 0 and 1.
    std::vector<bool> taken(static_cast<std::size_t>(n), false);
    std::vector<bool> unassigned(sections.size(), false);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::int32_t chain = sections[i]->chainIndex;
        if (chain >= 0 && chain < n && !taken[static_cast<std::size_t>(chain)])
            taken[static_cast<std::size_t>(chain)] = true;
        else
            unassigned[i] = true;
    }
    std::int32_t next = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!unassigned[i])
            continue;
        // There are exactly as many free indices as unassigned sections, so this never runs past n
        // - 1.
        while (taken[static_cast<std::size_t>(next)])
            ++next;
        taken[static_cast<std::size_t>(next)] = true;
        sections[i]->chainIndex = next;
    }
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i]->adapterPosition = static_cast<std::int32_t>(i);

    // Tiles are handed out only after the indices are unique, because distributeTiles looks
    // sections up by chain index.
    distributeTiles(adapter);

    adapter.maxFirmware = 0;
    // Starting at 0 and 0xFFFF lets the first tile set both bounds. With no tiles the range stays
    // max 0, min 0xFFFF.
    adapter.minFirmware = 0xFFFF;
    for (const auto& tile : adapter.tiles) {
        if (!tile)
            continue;
        adapter.maxFirmware = std::max(adapter.maxFirmware, tile->firmware);
        adapter.minFirmware = std::min(adapter.minFirmware, tile->firmware);
    }
    updateSingleScreen(adapter);
}

std::shared_ptr<ScreenSection> addSection(Adapter& adapter, const std::shared_ptr<Screen>& screen)
{
    auto section = std::make_shared<ScreenSection>(screen);
    section->adapterLink = adapter.shared_from_this(); // std::bad_weak_ptr when not held by a shared_ptr
    section->adapterPosition = -1;

    const bool strandNames = adapter.strands.size() > 1;
    const auto& extraTiles = adapter.extraTiles;
    // The first extra tile's id is the base for indexInSection; a null first tile gives 0.
    const std::uint32_t firstId = extraTiles.empty() || !extraTiles.front() ? 0 : extraTiles.front()->id;
    for (const auto& tile : extraTiles) {
        if (!tile)
            continue;
        linkTileToSection(*tile, section, firstId, strandNames);
        section->tiles.push_back(tile);
    }

    if (!section->tiles.empty()) {
        // The section takes the last tile's type. at() throws std::out_of_range for a type missing
        // from the table.
        section->tileType = section->tiles.back()->tileType;
        const TileDef& def = tileTypeTable().at(section->tileType);
        const std::int32_t preference[] = {PixelFormat::Yuv420, PixelFormat::Yuv422, PixelFormat::Rgb8,
                                           PixelFormat::Rgb16};
        section->detectedFormat = PixelFormat::Auto;
        // Takes the first supported format in this order, and stays Auto when the tile type
        // supports none of them.
        for (std::int32_t format : preference) {
            if (def.supports[static_cast<std::size_t>(format)]) {
                section->detectedFormat = format;
                break;
            }
        }
        // The smallest square grid that holds them: 5 tiles give 3 x 3.
        std::int32_t side = 1;
        while (static_cast<std::size_t>(side) * static_cast<std::size_t>(side) < section->tiles.size())
            ++side;
        section->width = side;
        section->height = side;
    }

    // The section's position is its index in the list. The forced tile type and singleScreen are
    // applied only once the section is in the list.
    section->adapterPosition = static_cast<std::int32_t>(adapter.sections.size());
    adapter.sections.push_back(section);
    section->applyForcedTileType();
    updateSingleScreen(adapter);
    return section;
}

} // namespace tavrel
