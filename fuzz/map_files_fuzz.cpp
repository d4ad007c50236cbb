// The three map files: a section's map, an adapter section's last good map and "last.map".
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "fuzz/scratch_file.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

using namespace tavrel;

// Writes each fuzz input to a scratch file and passes it to three map readers. A section's own
// reader runs under two wiring values, the enumeration reader fills a standalone TileMap, and
// readLastMap runs against a two-screen global list. After each section read, the geometry getters
// run so the parsed values are used straight away.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeScratch(data, size, "input.map");

    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections.push_back(section);
    for (const std::int32_t wiring : {Wiring::Custom, 0}) {
        section->wiring = wiring;
        section->readMapFile(path);
        section->applyTilePositions();
        section->pixelWidth();
        section->pixelHeight();
        section->screenOffsetX();
        section->screenOffsetY();
    }

    TileMap map;
    readEnumerationMap(map, path);

    // ScreenList is shared, so it is replaced and emptied only under an exclusive lock on
    // screenListLock. Clearing it keeps one input's screens from reaching the next.
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    ScreenList = {screen, std::make_shared<Screen>()};
    readLastMap(path);
    ScreenList.clear();
    return 0;
}
