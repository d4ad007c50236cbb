/*
 * Prepares the wall after enumeration, with the caller holding screenListLock. Sections are
 * rebuilt, surplus tiles get orphan sections, sections whose adapter is gone or not
 * auto-enumerating lose their tiles, and TileList is refilled from the adapters. The layout is
 * then compared with the last good maps (reading last.map when none exist), every section is laid
 * out, and sectionExtent is recomputed. When the wall is new or a tile moved, the last good maps
 * are stored and last.map is written. The shared lists ScreenList, SectionList, SectionAdapterList
 * and TileList are changed in place.
 */
#include "engine/wall/layout_after_enumeration.h"

#include "engine/wall/adapter_sections.h"
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/data_root.h"
#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace tavrel {

namespace {

// The input kind and pattern given to a newly created extra screen.
constexpr std::int32_t PatternInputKind = 1;
constexpr std::int32_t OrphanPattern = 19;

std::string lastMapPath()
{
    return dataRoot() + "/last.map";
}

std::shared_ptr<Screen> extraScreen()
{
    // Only the last entry of ScreenList is checked, so an extra screen anywhere else is not found.
    if (!ScreenList.empty() && ScreenList.back() && ScreenList.back()->isExtra)
        return ScreenList.back();
    return {};
}

// 3: nothing to compare; 2: a tile sits elsewhere; 1: tiles were added or removed; 0: the same.
std::int32_t compareMaps(const TileMap& current, const TileMap& stored)
{
    // Moves are checked before the counts, so 2 wins over 1. Example: current {A(0,0), B(1,0)}
    // against stored {A(0,0)} finds no move, and 2 ≠ 1 gives 1. If stored B were at (2,0) instead,
    // the result would be 2.
    if (current.positions.empty())
        return 3;
    for (const TilePosition& p : current.positions) {
        const auto match = std::find_if(stored.positions.begin(), stored.positions.end(),
                                        [&p](const TilePosition& s) { return s.uid == p.uid; });
        if (match != stored.positions.end() && (match->tileX != p.tileX || match->tileY != p.tileY))
            return 2;
    }
    return current.positions.size() != stored.positions.size() ? 1 : 0;
}

void announce(const std::function<void(const std::shared_ptr<Screen>&)>& handler, const std::shared_ptr<Screen>& screen)
{
    if (handler)
        handler(screen);
}

} // namespace

void collectOrphanTiles()
{
    const std::shared_ptr<Screen> previous = extraScreen();
    if (previous) {
        // The old orphan sections go everywhere, not just from the screen: left in SectionList or in
        // their adapters' lists they would still be laid out and fed as if they were live.
        std::vector<std::shared_ptr<ScreenSection>> old;
        {
            // The swap empties the screen's list under its lock. The sections are then removed
            // from the shared lists without that lock.
            std::unique_lock<std::shared_mutex> guard(previous->lock);
            old.swap(previous->sections);
        }
        for (const auto& section : old) {
            SectionList.erase(std::remove(SectionList.begin(), SectionList.end(), section), SectionList.end());
            if (const std::shared_ptr<Adapter> adapter = section ? section->adapterLink.lock() : nullptr)
                adapter->sections.erase(std::remove(adapter->sections.begin(), adapter->sections.end(), section),
                                        adapter->sections.end());
        }
    }

    for (const auto& adapter : SectionAdapterList) {
        // Only adapters holding more tiles than their capacity get an orphan section, for example
        // 14 tiles against a capacity of 12.
        if (!adapter || tileCapacity(*adapter) >= adapter->tiles.size())
            continue;
        // The emptied previous extra screen is still last in ScreenList, so it is reused. The
        // search also makes every adapter share one extra screen.
        std::shared_ptr<Screen> extra = extraScreen();
        if (!extra) {
            extra = std::make_shared<Screen>();
            extra->name = "Orphan Tiles";
            extra->isExtra = true;
            extra->input = PatternInputKind;
            extra->patternRenderer.pattern = OrphanPattern;
            // The index is the list size before the push, which is the screen's own position.
            extra->index = static_cast<std::int32_t>(ScreenList.size());
            ScreenList.push_back(extra);
        }
        // An adapter for which addSection returns nothing gets no orphan section.
        const std::shared_ptr<ScreenSection> section = addSection(*adapter, extra);
        if (!section)
            continue;
        std::unique_lock<std::shared_mutex> guard(extra->lock);
        section->index = static_cast<std::int32_t>(extra->sections.size());
        section->listIndex = static_cast<std::int32_t>(SectionList.size());
        // The letter follows the adapter index: 0 gives "Orphan A" and 2 gives "Orphan C".
        section->name = std::string("Orphan ") + static_cast<char>('A' + adapter->index);
        // Last in the adapter's chain, not sharing chain index 0 (and its map file name) with the
        // adapter's first section.
        section->chainIndex = section->adapterPosition;
        extra->sections.push_back(section);
        SectionList.push_back(section);
    }

    // The previous screen is dropped only if no adapter needed it again.
    if (previous) {
        std::unique_lock<std::shared_mutex> guard(previous->lock);
        if (previous->sections.empty()) {
            guard.unlock();
            // The local pointer keeps the screen alive after the erase, so the deletion handler
            // below still receives it.
            ScreenList.erase(std::remove(ScreenList.begin(), ScreenList.end(), previous), ScreenList.end());
        }
    }

    const ExtraScreenSignals& handlers = extraScreenSignals();
    // A new screen is announced as created, a reused one gets its section model regenerated, and a
    // removed one is announced as deleted. With no extra screen before or after, nothing is
    // announced.
    if (const std::shared_ptr<Screen> now = extraScreen())
        announce(previous ? handlers.generateSectionModel : handlers.createExtraScreen, now);
    else if (previous)
        announce(handlers.deleteExtraScreen, previous);
}

std::int32_t compareLastGoodMaps()
{
    // Sections without a last good map are skipped. The first 1 or 2 in SectionList order is
    // returned at once, even if a later section would give 2. A 0 from any section replaces 3, so
    // 3 remains only when nothing could be compared.
    std::int32_t result = 3;
    for (const auto& section : SectionList) {
        if (!section || section->lastGoodMap.positions.empty())
            continue;
        const std::int32_t r = compareMaps(section->currentPositions(), section->lastGoodMap);
        if (r == 2 || r == 1)
            return r;
        if (r == 0)
            result = 0;
    }
    return result;
}

void storeLastGoodMaps()
{
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        std::unique_lock<std::shared_mutex> guard(section->lock);
        section->lastGoodMap = section->currentPositions();
    }
}

std::int32_t countMissingTiles()
{
    // Each missing entry is counted separately, so a missing uid listed in two sections counts
    // twice.
    std::set<BoardUid> present;
    for (const auto& tile : TileList)
        if (tile)
            present.insert(tile->ledBoardUid);
    std::int32_t missing = 0;
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        for (const TilePosition& p : section->lastGoodMap.positions)
            missing += present.count(p.uid) == 0 ? 1 : 0;
    }
    return missing;
}

LayoutResult layoutAfterEnumeration(AdapterRegistry& registry)
{
    LayoutResult result;
    // collectOrphanTiles works on the sections just rebuilt, so the two calls must stay in this
    // order.
    rebuildSections(registry);
    collectOrphanTiles();

    for (const auto& section : SectionList) {
        if (!section)
            continue;
        const std::shared_ptr<Adapter> adapter = section->adapterLink.lock();
        // A section whose adapter is gone or not auto-enumerating is laid out below with no tiles.
        if (!adapter || !adapter->autoEnumerate) {
            std::unique_lock<std::shared_mutex> guard(section->lock);
            section->tiles.clear();
        }
    }

    // TileList is rebuilt before the missing-tile count, which reads it.
    TileList.clear();
    for (const auto& adapter : SectionAdapterList)
        if (adapter)
            TileList.insert(TileList.end(), adapter->tiles.begin(), adapter->tiles.end());

    std::int32_t c = compareLastGoodMaps();
    // Without any last good map, the one stored in last.map is read, and the comparison is
    // repeated.
    if (c == 3) {
        readLastMap(lastMapPath());
        c = compareLastGoodMaps();
    }
    if (countMissingTiles() != 0)
        log("New Tiles Detected", LogLevel::Caution);

    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        // Each screen's gamma table is rebuilt, and its pattern restarts from the first frame.
        screen->buildGammaTable();
        screen->patternRenderer.phase = 0;
        screen->patternRenderer.frameCount = 0;
    }

    // The extent is reset and then grown section by section. Every section is laid out by wiring
    // before any section is remapped to its last good positions.
    sectionExtent = SectionExtent{};
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        std::unique_lock<std::shared_mutex> guard(section->lock);
        section->layoutByWiring();
    }
    for (const auto& section : SectionList) {
        if (!section)
            continue;
        std::unique_lock<std::shared_mutex> guard(section->lock);
        section->remapToLastGood();
        section->applyTilePositions();
        const std::int32_t x = section->screenOffsetX();
        const std::int32_t y = section->screenOffsetY();
        // The sum is taken in 64 bits so that a large offset plus a width cannot wrap before
        // saturate32 brings it back to 32 bits.
        sectionExtent.maxX = std::max(sectionExtent.maxX, saturate32(std::int64_t{x} + section->pixelWidth()));
        sectionExtent.maxY = std::max(sectionExtent.maxY, saturate32(std::int64_t{y} + section->pixelHeight()));
        sectionExtent.minX = std::min(sectionExtent.minX, x);
        sectionExtent.minY = std::min(sectionExtent.minY, y);
    }

    // Only a new wall (3) or a moved tile (2) stores the maps. Added or removed tiles (1) and an
    // unchanged wall (0) leave the last good maps and last.map as they were.
    if (c == 2 || c == 3) {
        storeLastGoodMaps();
        // The wall runs from this enumeration whatever happens to the file; the operator should
        // still know that the next start will not find this layout.
        const std::string path = lastMapPath();
        result.written = writeLastMap(path) ? 1 : 0;
        if (!result.written)
            log("Could not write " + path, LogLevel::Warning);
    }
    return result;
}

} // namespace tavrel
