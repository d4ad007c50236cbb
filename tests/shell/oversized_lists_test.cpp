// Files whose lists are longer than any real wall needs (foundation/list_bounds.h), or that hold
// more values than a parse may make: each is refused whole and at once, naming the file, the list
// and the count, and leaves no memory taken behind; a settings file is kept aside and the
// controller falls back to its backup.
#include "engine/wall/map_files.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/settings_file.h"
#include "foundation/json_file.h"
#include "foundation/list_bounds.h"
#include "foundation/settings_model.h"
#include "shell/objects/media_list.h"
#include "shell/objects/schedule.h"
#include "tests/support/capture_cards_guard.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// Bytes the heap holds now, mapped blocks included.
std::size_t heapInUse()
{
    // glibc's mallinfo2: uordblks is the bytes allocated and hblkhd the bytes in mmap'd blocks.
    // Summing both also catches large parses that glibc maps directly rather than carving from the
    // arena.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A JSON array of n copies of entry.
std::string array(std::size_t n, const std::string& entry)
{
    // array(3, "{}") gives "[{},{},{}]", and n of zero gives "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i)
        text += (i ? "," : "") + entry;
    return text + "]";
}

std::string settingsWith(const std::string& members)
{
    // Each settings case shares this fixed version and differs only in the members it adds.
    return "{\"version\": 67093, " + members + "}";
}

void writeFile(const std::string& path, const std::string& text)
{
    // Binary mode writes the text byte for byte. The temporary stream is flushed and closed at the
    // end of the statement, before any reader opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

bool keptAside(const std::string& root)
{
    // A refused settings file is renamed to a name starting "settings_v5.json.bad-". Finding such
    // a name means the loader set the file aside instead of using it.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("settings_v5.json.bad-", 0) == 0)
            return true;
    return false;
}

// The name of the one screen loaded.
std::string screenNamed()
{
    // Reads the global screen list under a shared lock. Exactly one non-null screen gives its
    // name; anything else gives a count such as "(3 screens)", so a failed expectation shows what
    // was loaded.
    std::shared_lock<std::shared_mutex> guard(screenListLock);
    return ScreenList.size() == 1 && ScreenList[0] ? ScreenList[0]->name.str() : "(" + std::to_string(ScreenList.size()) + " screens)";
}

// Chooses which loader the switch below feeds the file to.
enum class Reader { Settings, SectionMap, LastGoodMap, LastMap, TileDefinitions, Schedule, Playlist };

struct Case {
    const char* name;
    Reader reader;
    std::string text;
    std::string reason; // what the log (or the playlist's error) says
};

} // namespace

TEST(OversizedLists, EachFileIsRefusedWholeAtOnceWithItsListAndCount)
{
    using listBound::globalEntries;
    // Each count is one past its bound, so the refusal has to come at the first entry over the
    // limit.
    const std::size_t screens = listBound::screens + 1;
    const std::size_t sections = listBound::sectionsPerScreen + 1;
    const std::size_t tiles = listBound::tilesPerMap + 1;
    const std::string tile = R"({"x": 40, "y": 0, "tileX": 1, "tileY": 0})";
    // Traced: five screens of 1000 sections each stay under the per-screen bound but reach 5000 in
    // all, over the total. "tiles of last.map" splits one over the per-map bound across two
    // sections, so only the sum exceeds it. The old-format file (version 100) is held to the same
    // adapter bound. The unread list is counted against MaxJsonValues, and its reason carries no
    // count. The reason texts spell the bounds out as numbers, so they must follow any change to
    // list_bounds.h.
    const Case cases[] = {
        {"screens", Reader::Settings, settingsWith("\"screens\": " + array(screens, "{}")),
         std::to_string(screens) + " screens, more than 256"},
        {"sections of a screen", Reader::Settings,
         settingsWith("\"screens\": [{}, {\"sections\": " + array(sections, "{}") + "}]"),
         std::to_string(sections) + " sections in a screen, more than 1024"},
        {"sections of all screens", Reader::Settings,
         settingsWith("\"screens\": " + array(5, "{\"sections\": " + array(1000, "{}") + "}")),
         "5000 sections in all, more than 4096"},
        {"adapters", Reader::Settings, settingsWith("\"adapters\": " + array(listBound::adapters + 1, "{}")),
         "257 adapters, more than 256"},
        {"adapters of an old file", Reader::Settings,
         R"({"version": 100, "adapters": )" + array(listBound::adapters + 1, R"({"screen": {}})") + "}",
         "257 adapters, more than 256"},
        {"inputs", Reader::Settings, settingsWith("\"inputs\": " + array(listBound::inputs + 1, "{\"input\": 1}")),
         "257 inputs, more than 256"},
        {"web origins", Reader::Settings,
         settingsWith("\"global\": {\"webSocketOrigins\": " + array(globalEntries + 1, "\"http://a\"") + "}"),
         "1025 web origins, more than 1024"},
        {"muted errors", Reader::Settings,
         settingsWith("\"global\": {\"mutedErrors\": " + array(globalEntries + 1, "7") + "}"),
         "1025 muted errors, more than 1024"},
        {"section map", Reader::SectionMap, "{\"tiles\": " + array(tiles, tile) + "}",
         std::to_string(tiles) + " tiles, more than 65536"},
        {"last good map", Reader::LastGoodMap, "{\"tiles\": " + array(tiles, tile) + "}",
         std::to_string(tiles) + " tiles, more than 65536"},
        {"screens of last.map", Reader::LastMap, "{\"screens\": " + array(screens, "{}") + "}",
         std::to_string(screens) + " screens, more than 256"},
        {"tiles of last.map", Reader::LastMap,
         "{\"screens\": [{\"sections\": [{\"tiles\": " + array(tiles / 2, tile) + "}, {\"tiles\": " +
             array(tiles - tiles / 2, tile) + "}]}]}",
         std::to_string(tiles) + " tiles, more than 65536"},
        {"tile definitions", Reader::TileDefinitions, array(listBound::tileDefinitions + 1, "{}"),
         "257 tile definitions, more than 256"},
        {"schedule", Reader::Schedule,
         "{\"items\": " + array(listBound::scheduleItems + 1, R"({"time": "1:2:3", "lua": "x = 1"})") + "}",
         "10001 items, more than 10000"},
        {"playlist", Reader::Playlist, array(listBound::playlistItems + 1, "\"a.png\""),
         "10001 items, more than 10000"},
        // A list no reader reads still takes memory as it is parsed: 64 MB of them took 1.2 GB.
        {"values of a list nobody reads", Reader::Settings,
         settingsWith("\"unknown\": " + array(MaxJsonValues + 1, "0")),
         "values, more than " + std::to_string(MaxJsonValues)},
        // The file that took 17 GB and half a minute.
        {"200,000 screens", Reader::Settings, settingsWith("\"screens\": " + array(200000, "{}")),
         "200000 screens, more than 256"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh data root, screen list, capture cards, adapter registry,
        // settings and log recorder. One case's refusal or fallback therefore cannot reach the
        // next.
        test::TempDataRoot root;
        test::ScreenListGuard screenList;
        test::CaptureCardsGuard cards;
        AdapterRegistry live;
        ControllerSettings settings;
        test::HubRecorder hub("oversized", true);
        // A backup of a good file to fall back to.
        writeFile(root.file("backup_v4_0.json"), settingsWith(R"("screens": [{"name": "kept"}])"));
        // Only the settings loader looks for settings_v5.json by name; the other readers get the
        // path handed to them.
        const std::string path = root.file(c.reader == Reader::Settings ? "settings_v5.json" : "oversized");
        writeFile(path, c.text);

        // Heap and clock are sampled around the read alone, after the file is already written.
        const std::size_t before = heapInUse();
        const auto start = std::chrono::steady_clock::now();
        bool used = true;
        std::string error;
        switch (c.reader) {
        case Reader::Settings:
            loadSettingsAtStartup(settings, live);
            // For settings, "used" means the file was not renamed aside.
            used = !keptAside(root.path());
            break;
        case Reader::SectionMap: {
            auto screen = std::make_shared<Screen>();
            ScreenSection section(screen);
            used = section.readMapFile(path);
            // A refused map must leave the section's positions empty, not partly filled.
            EXPECT_TRUE(section.sectionMap.positions.empty());
            break;
        }
        case Reader::LastGoodMap: {
            TileMap map;
            used = readEnumerationMap(map, path);
            EXPECT_TRUE(map.positions.empty());
            break;
        }
        case Reader::LastMap: {
            // readLastMap is called while this test holds the screen list exclusively.
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            used = readLastMap(path);
            break;
        }
        case Reader::TileDefinitions: {
            TileTypeTable table;
            // Counted as used if load succeeds or any name lies past TileType::FirstCustom, that
            // is, a custom definition got in.
            used = table.load(path) || table.names().size() > static_cast<std::size_t>(TileType::FirstCustom);
            break;
        }
        case Reader::Schedule: {
            Schedule schedule;
            used = schedule.load(path) || !schedule.events.empty();
            break;
        }
        case Reader::Playlist: {
            // A playlist reports its refusal in its error text, not in the log.
            const MediaList list = readMediaPlaylist(QString::fromStdString(path));
            used = !list.items.empty();
            error = list.error.toStdString();
            break;
        }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t after = heapInUse();

        // Stops at the first file that is still used: the last one would take all memory.
        ASSERT_FALSE(used);
        // Two seconds at most, and under 16 MiB more in use: 16u << 20 is 16,777,216 bytes. The
        // message gives the growth in kB.
        EXPECT_LT(seconds, 2.0);
        EXPECT_LT(after, before + (16u << 20)) << (after - before) / 1024 << " kB more in use";
        if (c.reader == Reader::Playlist) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            continue;
        }
        bool named = false;
        // Some log line must name both this file's path and the reason.
        for (const std::string& line : hub.logTexts())
            named = named || (line.find(path) != std::string::npos && line.find(c.reason) != std::string::npos);
        EXPECT_TRUE(named) << "no line names " << path << " and \"" << c.reason << "\"";
        if (c.reader == Reader::Settings) {
            // The wall loaded after the refusal must be the backup's single "kept" screen.
            EXPECT_EQ(screenNamed(), "kept") << "the backup's wall is the one loaded";
        }
    }
}

// Sections that name map files share one bound: a settings file whose sections all name one
// large map cannot take the memory either.
TEST(OversizedLists, TheMapFilesOfOneSettingsFileShareOneBound)
{
    test::TempDataRoot root;
    test::ScreenListGuard screenList;
    test::CaptureCardsGuard cards;
    AdapterRegistry live;
    ControllerSettings settings;
    test::HubRecorder hub("maps", true);
    // Two maps of this size fit the shared bound and a third does not. For a bound of 65536, third
    // is 21846; two take 43692, leaving 21844, which is less than 21846.
    const std::size_t third = listBound::tilesPerMap / 3 + 1;
    const std::string map = root.file("large.map");
    writeFile(map, "{\"tiles\": " + array(third, R"({"x": 0, "y": 0})") + "}");
    // All three sections name the same map file, which is read once for each section.
    const std::string section = R"({"wiring": 9, "mapFile": ")" + map + R"("})";
    writeFile(root.file("settings_v5.json"),
              settingsWith("\"screens\": [{\"sections\": " + array(3, section) + "}]"));
    // The settings file as a whole still loads; only the third section's map is refused.
    ASSERT_TRUE(loadSettingsFile(settings, root.file("settings_v5.json"), live));

    std::shared_lock<std::shared_mutex> guard(screenListLock);
    ASSERT_EQ(ScreenList.size(), 1u);
    const auto& read = ScreenList[0]->sections;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0]->sectionMap.positions.size(), third);
    EXPECT_EQ(read[1]->sectionMap.positions.size(), third);
    EXPECT_TRUE(read[2]->sectionMap.positions.empty());
    // The refusal names the room still left (bound minus the two maps already taken), not the
    // per-map bound. The matching log line must begin with this text.
    const std::string refusal = "Map file " + map + " not loaded: " + std::to_string(third) + " tiles, more than " +
                                std::to_string(listBound::tilesPerMap - 2 * third);
    bool logged = false;
    for (const std::string& line : hub.logTexts())
        logged = logged || line.rfind(refusal, 0) == 0;
    EXPECT_TRUE(logged) << refusal;
}
