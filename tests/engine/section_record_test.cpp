/*
 * Tests that read and write one screen section's JSON record and its tile maps. Each test builds a
 * section in a private Wall, runs the engine's readers (sectionFromJson, boardUidFromJson,
 * tilePositionsFromJson, tileMapFromJson, readMapFile) or writers (sectionToJson,
 * tilePositionsToJson, sectionsToJson), and checks the section fields or JSON keys that result.
 * The tests that touch the global ScreenList and SectionList hold a ScreenListGuard for their
 * whole body. Reading back what was written checks that the writer's keys are ones the reader
 * accepts.
 */
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "engine/wall/section_record.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile_def.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;
using tavrel::test::keysOf;

namespace {

// A screen owned by the test, so a section can hang off a live Screen without touching the global
// screen list.
struct Wall {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();

    // Each section both points back to the screen and is pushed onto that screen's list, so the
    // two links agree before any reader runs.
    std::shared_ptr<ScreenSection> addSection()
    {
        auto section = std::make_shared<ScreenSection>(screen);
        screen->sections.push_back(section);
        return section;
    }
};

// Reads the JSON text into a new section of the given wall with an empty read context. The context
// has no adapter registry, so any "adapter" key is left unapplied.
std::shared_ptr<ScreenSection> readSection(const std::string& text, Wall& wall)
{
    auto section = wall.addSection();
    sectionFromJson(SettingsReadContext{}, *section, parse(text));
    return section;
}

} // namespace

TEST(SectionRecord, ReadClampsAndHoldsSizesPositionAndOffsetsToWhatTheEngineCanUse)
{
    // A field is read through a std::function, so a member pointer and a lambda reaching into
    // sectionMap can share one table.
    struct Case {
        const char* json;
        // Plain and relaxed fields alike.
        std::function<std::int32_t(const ScreenSection&)> field;
        std::int32_t expected;
    };
    // Worked bounds from these cases: tileType is held to 0..25 and forceTileType to 0..24,
    // although forceTileType starts at 25 when absent. Wiring is held to 0..9, and width and
    // height to 1..32767. Both -7 and -1 read as position -2, while 3 passes unchanged.
    const Case cases[] = {
        {R"({"tileType": 30})", &ScreenSection::tileType, 25},
        {R"({"tile_type": -4})", &ScreenSection::tileType, 0},
        {R"({"forceTileType": 25})", &ScreenSection::forceTileType, 24},
        {R"({"force_tile_type": -1})", &ScreenSection::forceTileType, 0},
        {R"({})", &ScreenSection::forceTileType, 25},
        {R"({"wiring": 12})", &ScreenSection::wiring, 9},
        {R"({"wiring": -1})", &ScreenSection::wiring, 0},
        // Sizes and the requested position are held to what the engine can use.
        {R"({"width": 0})", &ScreenSection::width, 1},
        {R"({"height": -3})", &ScreenSection::height, 1},
        {R"({"width": 2000000000})", &ScreenSection::width, 32767},
        {R"({"width": 12})", &ScreenSection::width, 12},
        {R"({"position": -7})", &ScreenSection::position, -2},
        {R"({"position": -1})", &ScreenSection::position, -2},
        {R"({"position": 3})", &ScreenSection::position, 3},
        // The offsets are held to the bound of map coordinates, so pixel sums cannot overflow.
        {R"({"scrapeX": 2147483647})", [](const ScreenSection& s) { return s.sectionMap.offsetX; }, MaxMapCoordinate},
        {R"({"scrape_y": -2147483648})", [](const ScreenSection& s) { return s.sectionMap.offsetY; }, -MaxMapCoordinate},
        {R"({"scrapeY": -700})", [](const ScreenSection& s) { return s.sectionMap.offsetY; }, -700},
    };
    // Each case gets a fresh Wall, so a value clamped in one case cannot stand in as the default
    // of the next.
    for (const Case& c : cases) {
        Wall wall;
        EXPECT_EQ(c.field(*readSection(c.json, wall)), c.expected) << c.json;
    }
}

TEST(SectionRecord, ReadingRules)
{
    Wall wall;
    // Both spellings of a key are read, and the camelCase one is taken second. detectHoles is true
    // from detect_holes, then reset by the 1. "Name" does not match "name". generate_proofs sets
    // generateProofs, which isLogoBox then overwrites with its inverse.
    auto s = readSection(R"({"scrape_x": 3, "scrapeX": 5, "scrape_y": 7, "detect_holes": true,
                             "detectHoles": 1, "Name": "ignored", "generate_proofs": true, "isLogoBox": true})",
                         wall);
    EXPECT_EQ(s->sectionMap.offsetX, 5); // camelCase read second wins
    EXPECT_EQ(s->sectionMap.offsetY, 7);
    EXPECT_FALSE(s->detectHoles);        // only the literal true
    EXPECT_TRUE(s->name.empty());        // names are exact
    EXPECT_FALSE(s->generateProofs);     // "isLogoBox" is the inverse and is read last

    // A second read over the same section changes only the keys it carries; name and width set by
    // hand must survive it.
    s->name = "kept";
    s->width = 4;
    sectionFromJson(SettingsReadContext{}, *s, parse(R"({"generate_proofs": false})"));
    EXPECT_EQ(s->name, "kept");
    EXPECT_EQ(s->width, 4);
    EXPECT_FALSE(s->generateProofs);

    rapidjson::Document doc;
    // The writer stores generateProofs == false as "isLogoBox": true, the same inverse the reader
    // applies.
    EXPECT_TRUE(sectionToJson(*s, doc.GetAllocator(), 0)["isLogoBox"].GetBool());
}

TEST(SectionRecord, WrittenInOrderAndReadBack)
{
    Wall wall;
    auto s = wall.addSection();
    s->width = 4;
    s->height = 3;
    s->tileType = 2;
    s->adapterName = "eth1";
    s->position = 1;
    s->wiring = Wiring::BottomRightUp;
    s->detectHoles = true;
    s->sectionMap.offsetX = 64;
    s->sectionMap.offsetY = -32;
    s->name = "Left";
    s->generateProofs = false;
    s->forceTileType = 3;

    rapidjson::Document doc;
    // With WithFormatNameAndHeat the record also carries "mapFile". The key order checked next is
    // the order the writer emits.
    const rapidjson::Value json = sectionToJson(*s, doc.GetAllocator(), WithFormatNameAndHeat);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"width", "height", "tileType", "adapter", "position",
                                                      "wiring", "detectHoles", "scrapeX", "scrapeY", "name",
                                                      "mapFile", "isLogoBox", "forceTileType"}));

    // Reading into a section of a different screen shows the record alone carries every value;
    // nothing is shared with the first section.
    Wall other;
    auto back = other.addSection();
    sectionFromJson(SettingsReadContext{}, *back, json);
    EXPECT_EQ(back->width, 4);
    EXPECT_EQ(back->height, 3);
    EXPECT_EQ(back->tileType, 2);
    EXPECT_EQ(back->position, 1);
    EXPECT_EQ(back->wiring, Wiring::BottomRightUp);
    EXPECT_TRUE(back->detectHoles);
    EXPECT_EQ(back->sectionMap.offsetX, 64);
    EXPECT_EQ(back->sectionMap.offsetY, -32);
    EXPECT_EQ(back->name, "Left");
    EXPECT_FALSE(back->generateProofs);
    EXPECT_EQ(back->forceTileType, 3);
    EXPECT_TRUE(back->adapterName.empty()); // without a registry the adapter is left alone

    // Values at their defaults are left out: forceTileType 25 and an empty adapter name. Without
    // WithTiles, no "tiles" array is written.
    s->forceTileType = 25;
    s->adapterName = "";
    const rapidjson::Value plain = sectionToJson(*s, doc.GetAllocator(), 0);
    EXPECT_FALSE(plain.HasMember("forceTileType"));
    EXPECT_FALSE(plain.HasMember("adapter"));
    EXPECT_FALSE(plain.HasMember("tiles"));
}

TEST(SectionRecord, TileEntriesCarryPositionsSignedUidsAndNamesOnRequest)
{
    Wall wall;
    auto s = wall.addSection();
    s->tileType = 0;
    s->width = 2;
    s->wiring = Wiring::TopLeftAcross;
    s->sectionMap.offsetX = 100;
    // A uid whose first two parts have the top bit set, so the signed form written to JSON differs
    // from the stored unsigned value.
    const auto tileA = tileForUid(BoardUid{0xFFFFFFF0u, 0x80000000u, 7}).first;
    const auto tileB = test::freshTile();
    // Each tile is linked to the section with its index in the list, as the section's pixel layout
    // expects.
    for (const auto& tile : {tileA, tileB}) {
        tile->sectionLink = s;
        tile->indexInSection = static_cast<std::uint32_t>(s->tiles.size());
        s->tiles.push_back(tile);
    }
    // tileX and tileY are written as stored, while pixelX comes from the section offset and the
    // wiring. Tile A therefore sits at pixelX 100 although its tileX is 3.
    tileA->tileX = 3;
    tileA->tileY = 4;
    // With TopLeftAcross and width 2, the second tile is one tile width to the right of the first:
    // 100 + tileWidth.
    const std::int32_t tileWidth = static_cast<std::int32_t>(tileTypeTable().at(0).width);

    rapidjson::Document doc;
    const rapidjson::Value json = sectionToJson(*s, doc.GetAllocator(), WithTiles);
    ASSERT_TRUE(json.HasMember("tiles"));
    // "tiles" is the last key of the record, after every plain field.
    EXPECT_EQ(keysOf(json).back(), "tiles");
    const rapidjson::Value& tiles = json["tiles"];
    ASSERT_EQ(tiles.Size(), 2u);
    EXPECT_EQ(keysOf(tiles[0]), (std::vector<std::string>{"tileX", "tileY", "pixelX", "pixelY", "uid"}));
    EXPECT_EQ(tiles[0]["tileX"].GetInt(), 3);
    EXPECT_EQ(tiles[0]["tileY"].GetInt(), 4);
    EXPECT_EQ(tiles[0]["pixelX"].GetInt(), 100);
    EXPECT_EQ(tiles[1]["pixelX"].GetInt(), 100 + tileWidth);
    const rapidjson::Value& uid = tiles[0]["uid"];
    // 0xFFFFFFF0 is written as -16 and 0x80000000 as INT32_MIN, each a 32-bit pattern read as
    // signed.
    EXPECT_EQ(uid[0].GetInt(), -16);
    EXPECT_EQ(uid[1].GetInt(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(uid[2].GetInt(), 7);

    // WithTileNames adds the tile's name under "tnl"; the test compares it to the tile's own
    // name().
    const rapidjson::Value named = tilePositionsToJson(*s, doc.GetAllocator(), WithTileNames);
    EXPECT_EQ(named[0]["tnl"].GetString(), tileA->name());

    TileMap map;
    // Reading the written array back restores the unsigned uid parts, as the signed JSON integers
    // map back to the same bits.
    tilePositionsFromJson(map, tiles);
    ASSERT_EQ(map.positions.size(), 2u);
    EXPECT_EQ(map.positions[0].uid, (BoardUid{0xFFFFFFF0u, 0x80000000u, 7}));
    EXPECT_EQ(map.positions[0].tileX, 3);
    EXPECT_EQ(map.positions[1].pixelX, 100 + tileWidth);
    EXPECT_EQ(map.positions[1].uid, tileB->ledBoardUid);
}

TEST(SectionRecord, BoardUidOnlyFromThreeIntegers)
{
    struct Case {
        const char* json;
        BoardUid expected;
    };
    // A uid is taken only from an array of exactly three integers. -16 and 4294967280 both give
    // 0xFFFFFFF0. A wrong count, a non-array, a string or a fraction leaves the uid as it was.
    const Case cases[] = {
        {"[1, 2, 3]", {1, 2, 3}},
        {"[-16, 4294967280, 0]", {0xFFFFFFF0u, 0xFFFFFFF0u, 0}},
        {"[1, 2]", {9, 9, 9}},
        {"[1, 2, 3, 4]", {9, 9, 9}},
        {"5", {9, 9, 9}},
        {R"([1, "2", 3])", {9, 9, 9}},
        {"[1, 2.5, 3]", {9, 9, 9}},
    };
    for (const Case& c : cases) {
        // The 9s mark the uid as untouched, so a rejected input is told apart from one that zeroes
        // the uid.
        BoardUid uid{9, 9, 9};
        boardUidFromJson(uid, parse(c.json));
        EXPECT_EQ(uid, c.expected) << c.json;
    }
}

TEST(SectionRecord, TilePositionsFromJson)
{
    TileMap map;
    // Three placeholder entries before the read show the list is replaced by the JSON entries, not
    // appended to.
    map.positions.resize(3);
    // A uid that is not three integers reads as zero here, unlike boardUidFromJson, which keeps
    // the old value.
    tilePositionsFromJson(map, parse(R"([{"tileX": 1, "uid": [1, 2]}, {"pixelY": 9, "uid": 5}, 7])"));
    ASSERT_EQ(map.positions.size(), 3u);
    EXPECT_EQ(map.positions[0].tileX, 1);
    EXPECT_TRUE(map.positions[0].uid.isZero());
    EXPECT_EQ(map.positions[1].pixelY, 9);
    EXPECT_TRUE(map.positions[1].uid.isZero());
    EXPECT_EQ(map.positions[2].tileX, 0); // an entry that is not an object reads as all zero

    // This input clears the positions from the earlier call.
    tilePositionsFromJson(map, parse(R"({"tiles": []})"));
    EXPECT_TRUE(map.positions.empty());
}

TEST(SectionRecord, SavedLayoutsFromLastMapMatchedByIndex)
{
    // The guard holds the global screen list for the test, so the two screens built here do not
    // leak into other tests.
    test::ScreenListGuard guard;
    for (int i = 0; i < 2; ++i) {
        auto screen = std::make_shared<Screen>();
        ScreenList.push_back(screen);
        for (int k = 0; k < 2; ++k)
            screen->sections.push_back(std::make_shared<ScreenSection>(screen));
    }
    // Pre-sized layouts show which sections the read replaces and which it leaves alone.
    ScreenList[1]->sections[1]->lastGoodMap.positions.resize(4);
    ScreenList[0]->sections[1]->lastGoodMap.positions.resize(5);

    // Screens and sections are matched by index only; names are not compared. The third screen
    // entry and the third section entry have no counterpart and are dropped.
    tileMapFromJson(parse(R"([
        {"name": "other names are not compared",
         "sections": [{"tiles": [{"tileX": 1}]}, {"name": "no tiles here"}, {"tiles": [{"tileX": 99}]}]},
        {"sections": [{"tiles": [{"tileX": 2}, {"tileX": 3}]}, {"tiles": 5}]},
        {"sections": [{"tiles": [{"tileX": 4}]}]}
    ])"));
    // Returns a copy of the saved layout of one section of the global list.
    auto positions = [](int screen, int section) { return ScreenList[screen]->sections[section]->lastGoodMap.positions; };
    ASSERT_EQ(positions(0, 0).size(), 1u);
    EXPECT_EQ(positions(0, 0)[0].tileX, 1);
    EXPECT_EQ(positions(0, 1).size(), 5u); // entry without "tiles" leaves its section alone
    ASSERT_EQ(positions(1, 0).size(), 2u);
    EXPECT_EQ(positions(1, 0)[1].tileX, 3);
    EXPECT_TRUE(positions(1, 1).empty()); // "tiles" not an array empties the saved layout

    // A top-level object instead of an array of screens changes no saved layout.
    tileMapFromJson(parse(R"({"sections": []})"));
    EXPECT_EQ(positions(1, 0).size(), 2u);
}

TEST(SectionRecord, MapFileReadIntoTheCurrentMapAndApplied)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The map file lives in a temporary folder, removed when dir goes out of scope.
    const std::string path = QDir(dir.path()).filePath("wall.map").toStdString();
    // Map files use "x" and "y", read into tileX and tileY. A string uid is skipped, and the empty
    // third entry still counts as a position.
    std::ofstream(path) << R"({"tiles": [{"x": 32, "y": 0, "uid": "ignored"}, {"x": 0, "y": 16}, {}]})";

    Wall wall;
    auto section = wall.addSection();
    section->tileType = 0;
    section->tiles.push_back(test::freshTile());
    section->tiles.push_back(test::freshTile());
    sectionFromJson(SettingsReadContext{}, *section,
                    parse(R"({"tileType": 0, "wiring": 9, "mapFile": "FILE://)" + path + R"("})"));
    const TileMap& map = section->sectionMap;
    ASSERT_EQ(map.positions.size(), 3u);
    EXPECT_EQ(map.positions[0].tileX, 32);
    EXPECT_EQ(map.positions[1].tileY, 16);
    EXPECT_EQ(section->tiles[0]->tileX, 32);
    EXPECT_EQ(section->tiles[1]->tileY, 16);
    // The bounds span every tile: the farthest corner is the largest position plus one tile of
    // type 0, so maxX = 32 + width and maxY = 16 + height.
    const TileDef& def = tileTypeTable().at(0);
    EXPECT_EQ(map.minX, 0);
    EXPECT_EQ(map.minY, 0);
    EXPECT_EQ(map.maxX, 32 + static_cast<std::int32_t>(def.width));
    EXPECT_EQ(map.maxY, 16 + static_cast<std::int32_t>(def.height));

    // A "tiles" that is not an array keeps the positions; a missing file empties them.
    std::ofstream(path) << R"({"tiles": 5})";
    // A "tiles" that is not an array makes readMapFile return false and keeps the three positions
    // already loaded.
    EXPECT_FALSE(section->readMapFile(path));
    EXPECT_EQ(section->sectionMap.positions.size(), 3u);
    std::ofstream(path) << R"({"tiles": []})";
    // An empty array is a good read that clears the positions.
    EXPECT_TRUE(section->readMapFile("file://" + path));
    EXPECT_TRUE(section->sectionMap.positions.empty());
    section->sectionMap.positions.resize(2);
    // A map file that cannot be opened empties the positions, while the other keys of the record
    // are still read.
    sectionFromJson(SettingsReadContext{}, *section, parse(R"({"mapFile": "/nonexistent/x.map", "name": "n"})"));
    EXPECT_TRUE(section->sectionMap.positions.empty());
    EXPECT_EQ(section->name, "n");
}

TEST(SectionRecord, SectionsToJsonLeavesOutTheExtraScreen)
{
    test::ScreenListGuard guard;
    Wall wall;
    wall.addSection()->name = "a";
    Wall extra;
    extra.screen->isExtra = true;
    extra.addSection()->name = "orphan";
    // A section whose screen is in neither list, standing for one left in SectionList after its
    // screen was removed.
    auto gone = std::make_shared<ScreenSection>(std::make_shared<Screen>());
    ScreenList = {wall.screen, extra.screen};
    // sectionsToJson walks SectionList. Only the section of a listed, non-extra screen is written:
    // "a", but not "orphan" or gone.
    SectionList = {wall.screen->sections[0], extra.screen->sections[0], gone};

    rapidjson::Document doc;
    const rapidjson::Value json = sectionsToJson(doc.GetAllocator());
    ASSERT_EQ(json.Size(), 1u);
    EXPECT_STREQ(json[0]["name"].GetString(), "a");
}

TEST(SectionRecord, AdapterLinkFollowsTheRecordOnlyWithARegistry)
{
    AdapterRegistry registry;
    auto eth4 = std::make_shared<Adapter>();
    eth4->deviceName = "eth4";
    registry.adapters.push_back(eth4);
    // With a registry in the context, "adapter" is looked up by device name and both the weak link
    // and the name are set.
    SettingsReadContext context;
    context.registry = &registry;

    Wall wall;
    auto s = wall.addSection();
    sectionFromJson(context, *s, parse(R"({"adapter": "eth4"})"));
    EXPECT_EQ(s->adapterLink.lock(), eth4);
    EXPECT_EQ(s->adapterName, "eth4");

    // A record without "adapter" keeps both the link and the name.
    sectionFromJson(context, *s, parse(R"({"width": 2})"));
    EXPECT_EQ(s->adapterLink.lock(), eth4); // absent: name and link stay

    // A live adapter's system name is written, whatever name the section kept.
    s->adapterName = "old";
    rapidjson::Document doc;
    // The writer prefers the linked adapter's deviceName over adapterName.
    EXPECT_STREQ(sectionToJson(*s, doc.GetAllocator(), 0)["adapter"].GetString(), "eth4");

    // An empty context skips the adapter key entirely: the old link and the stale name both
    // remain.
    sectionFromJson(SettingsReadContext{}, *s, parse(R"({"adapter": "eth9"})"));
    EXPECT_EQ(s->adapterLink.lock(), eth4); // without a registry nothing changes
    EXPECT_EQ(s->adapterName, "old");

    // An unknown name with a registry clears the link but still stores the name, so a later save
    // keeps it.
    sectionFromJson(context, *s, parse(R"({"adapter": "eth9"})"));
    EXPECT_FALSE(s->adapterLink.lock());
    EXPECT_EQ(s->adapterName, "eth9");
}
