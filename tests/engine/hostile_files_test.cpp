// Every reader of the controller's JSON files faced with what a broken disk, a mistaken link or a
// hostile user leaves in a file's place: each returns (a FIFO never stalls it), reports failure
// where nothing could be read, and survives JSON nested 100,000 levels deep.
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/settings_model.h"
#include "foundation/settings_storage.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/hostile_files.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

using namespace tavrel;
using test::Hostile;

namespace {

struct Site {
    const char* name;
    // Where nested JSON must sit for the reader to walk into it.
    const char* before;
    const char* after;
    std::function<bool(const std::string& path)> read;
};

} // namespace

TEST(HostileFiles, EveryReaderReturnsAndReportsWhatItCouldNotRead)
{
    test::TempDataRoot root;
    test::ScreenListGuard screens;
    test::CaptureCardsGuard cards;
    AdapterRegistry live;
    ControllerSettings settings;
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    section.sectionMap.positions.resize(3);

    const Site sites[] = {
        {"settings file", "{\"screens\": ", "}",
         [&](const std::string& path) { return loadSettingsFile(settings, path, live); }},
        {"runtime file", "{\"gui\": ", "}", [&](const std::string& path) { return loadGuiState(settings, path); }},
        {"tile definitions", "", "", [](const std::string& path) { return TileTypeTable().load(path); }},
        {"section map", "{\"tiles\": ", "}", [&](const std::string& path) { return section.readMapFile(path); }},
        {"last good map", "{\"tiles\": ", "}",
         [](const std::string& path) {
             TileMap map;
             return readEnumerationMap(map, path);
         }},
        {"last.map", "{\"screens\": ", "}",
         [](const std::string& path) {
             std::unique_lock<std::shared_mutex> guard(screenListLock);
             return readLastMap(path);
         }},
    };
    int n = 0;
    for (const Site& site : sites) {
        for (const Hostile kind : test::allHostile) {
            const std::string path = root.file("hostile" + std::to_string(n++));
            test::makeHostile(kind, path, site.before, site.after);
            EXPECT_FALSE(site.read(path)) << site.name << ", " << test::hostileName(kind);
        }
    }
    // A section map that could not be read leaves no stale positions behind.
    test::makeHostile(Hostile::Fifo, root.file("fifo.map"));
    section.sectionMap.positions.resize(3);
    EXPECT_FALSE(section.readMapFile(root.file("fifo.map")));
    EXPECT_TRUE(section.sectionMap.positions.empty());
}
