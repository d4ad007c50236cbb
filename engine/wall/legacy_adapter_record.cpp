/*
 * Reads older adapter records, each of which may carry one screen, into adapters and newly created
 * screens with a single section each. legacyAdaptersFromJson rebuilds the registry and ScreenList
 * while holding screenListLock exclusively. It then links each screen's first section to the
 * adapter found by that section's adapter name. All map files read in one call share the tile
 * budget passed as mapTilesLeft. An exception stops reading, and everything read before it stays.
 */
#include "engine/wall/legacy_adapter_record.h"

#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/list_bounds.h"
#include "foundation/settings_json.h"
#include "tiles/adapter.h"
#include "tiles/adapter_record.h"
#include "tiles/adapter_registry.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tavrel {

namespace {

void readLegacyAdapter(Adapter& adapter, const rapidjson::Value& json, bool holdingScreenList,
                       std::size_t& mapTilesLeft)
{
    // A screen is read only when the adapter keys were read, a "screen" member exists and the
    // adapter enumerates automatically.
    if (!legacyAdapterKeysFromJson(adapter, json))
        return;
    const rapidjson::Value* screenValue = jsonMember(json, "screen");
    if (!screenValue || !adapter.autoEnumerate)
        return;
    std::shared_ptr<Screen> screen;
    // The flag says whether the caller already holds screenListLock. A std::shared_mutex must not
    // be locked again by the thread that holds it.
    if (holdingScreenList) {
        screen = createScreen().first;
    } else {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        screen = createScreen().first;
    }
    // In the single-adapter path the lock covers only creating the screen, not filling it.
    legacyScreenFromJson(*screen, adapter, *screenValue, mapTilesLeft);
}

} // namespace

void legacyAdapterFromJson(Adapter& adapter, const rapidjson::Value& value)
{
    // A single adapter gets a full tile budget of its own.
    std::size_t mapTilesLeft = listBound::tilesPerMap;
    readLegacyAdapter(adapter, value, false, mapTilesLeft);
}

void legacyAdaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value)
{
    // Held for the whole rebuild, so no other thread sees a screen before it has its section.
    std::unique_lock<std::shared_mutex> screens(screenListLock);
    // Both lists are cleared before the type check, so a value that is not an array leaves them
    // empty.
    ScreenList.clear();
    registry.adapters.clear();
    if (!value.IsArray())
        return;
    // The adapters' map files share one bound, as the sections of a current file do.
    std::size_t mapTilesLeft = listBound::tilesPerMap;
    try {
        for (const rapidjson::Value& element : value.GetArray()) {
            auto adapter = std::make_shared<Adapter>();
            // The adapter is registered before its record is read, so one whose reading threw
            // stays in the registry.
            registry.adapters.push_back(adapter);
            readLegacyAdapter(*adapter, element, true, mapTilesLeft);
        }
    } catch (const std::exception&) {
        // The adapters and screens read so far stay.
    }
    // Each screen made here has exactly one section, so linking the first section covers it.
    for (const auto& screen : ScreenList) {
        if (!screen)
            continue;
        std::shared_ptr<ScreenSection> first;
        {
            std::shared_lock<std::shared_mutex> guard(screen->lock);
            if (!screen->sections.empty())
                first = screen->sections.front();
        }
        if (!first)
            continue;
        std::shared_ptr<Adapter> adapter;
        {
            std::shared_lock<std::shared_mutex> guard(registry.lock);
            // The registry lock is taken for reading inside the exclusive screen-list lock.
            adapter = registry.adapterBySystemName(first->adapterName);
        }
        first->adapterLink = adapter;
    }
}

void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value)
{
    // This overload also starts from a full tile budget of its own.
    std::size_t mapTilesLeft = listBound::tilesPerMap;
    legacyScreenFromJson(screen, adapter, value, mapTilesLeft);
}

void legacyScreenFromJson(Screen& screen, const Adapter& adapter, const rapidjson::Value& value,
                          std::size_t& mapTilesLeft)
{
    try {
        // Any existing sections are replaced by one new section, created before any key is read.
        screen.sections.clear();
        auto section = std::make_shared<ScreenSection>(screen.shared_from_this());
        screen.sections.push_back(section);

        // Old files are taken as they were written: held only where the file's own ranges were,
        // and where a number indexes a table.
        readClampedDouble(value, "brightness", screen.brightness, 0.0, 1.0);
        readClampedDouble(value, "red_brightness", screen.red, 0.0, 1.0);
        readClampedDouble(value, "green_brightness", screen.green, 0.0, 1.0);
        readClampedDouble(value, "blue_brightness", screen.blue, 0.0, 1.0);
        // Kept in single precision; a number beyond a float is refused (and reported).
        float gamma = static_cast<float>(screen.gamma);
        if (readJsonFloat(value, "gamma", gamma))
            screen.gamma = gamma;
        readJsonInt(value, "input", screen.input);
        PatternRenderer& renderer = screen.patternRenderer;
        // Pattern and motion go through locals, so the renderer is written only when the key is
        // present and readable.
        std::int32_t pattern = renderer.pattern;
        if (readJsonInt(value, "pattern", pattern))
            renderer.pattern = pattern;
        std::int32_t motion = renderer.motion;
        if (readJsonInt(value, "motion", motion))
            renderer.motion = motion;
        readClampedInt(value, "format", screen.format, 0, PixelFormat::Auto);
        readJsonString(value, "name", screen.name);
        // target is read without a range check.
        readJsonInt(value, "target", screen.target);

        ScreenSection& s = *section;
        readJsonInt(value, "width", s.width);
        readJsonInt(value, "height", s.height);
        // Tile types index the tile table: none below the first.
        readClampedInt(value, "tile_type", s.tileType, 0, 25);
        // Only values above Custom are limited. Lower values are kept as read.
        if (readJsonInt(value, "wiring", s.wiring) && s.wiring > Wiring::Custom)
            s.wiring = Wiring::Custom;
        readJsonBool(value, "detect_holes", s.detectHoles);
        readJsonInt(value, "scrape_x", s.sectionMap.offsetX);
        readJsonInt(value, "scrape_y", s.sectionMap.offsetY);
        readClampedInt(value, "force_tile_type", s.forceTileType, 0, 24);
        readJsonString(value, "map_file", s.mapFile);
        // A map file is read only when one is named. Its tiles count against the shared budget,
        // and its positions are applied right away.
        if (!s.mapFile.empty()) {
            s.readMapFile(s.mapFile, mapTilesLeft);
            s.applyTilePositions();
        }
        // This line is not reached when an earlier step throws. The link pass in
        // legacyAdaptersFromJson then looks up whatever name the section already holds.
        s.adapterName = adapter.deviceName;
    } catch (const std::exception&) {
        // What was read stays.
    }
}

} // namespace tavrel
