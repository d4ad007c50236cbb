/*
 * Tests the map file functions: reading a section map from a plain path or a file URL, writing it
 * as indented JSON with grid or custom positions, refusing unwritable targets without touching
 * existing files, reading enumeration maps, naming a section's map file, and writing and reading
 * the last map for every screen in the global ScreenList. Each test keeps its inputs in a MapDir,
 * a temporary directory it can list afterwards to show that nothing else was left there. Tests
 * that fill ScreenList create a test::ScreenListGuard before they push any screens. Large
 * coordinates are held to MaxMapCoordinate on every read path.
 */
#include "engine/wall/map_files.h"

#include "engine/wall/local_file_path.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "foundation/data_root.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QTemporaryDir>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

using namespace tavrel;

namespace {

// Tile type index used as the default; the expected pixel values below follow from its 36 by 18
// size, e.g. grid x 1 becomes pixel 36.
constexpr std::int32_t Type36x18 = 3;

// A QTemporaryDir plus helpers; each test checks dir.isValid() before it uses any path built from
// it.
struct MapDir {
    QTemporaryDir dir;

    // Only joins the name onto the temporary directory's path; no file is created, so it also
    // serves for absent files.
    std::string path(const std::string& name) const { return QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString(); }

    // Creates or truncates the file and returns its full path for the read or write under test.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string p = path(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before the path is returned.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
        return p;
    }

    // Lists the directory's entries in sorted order, so a test can compare against a fixed vector
    // to prove no temporary file remains.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path().toStdString()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Reads the whole file byte for byte, so tests can compare exact text, including indentation.
std::string readText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Uses EXPECT rather than ASSERT, so a parse failure is recorded but the document is still
// returned and the caller's own asserts stop the test.
rapidjson::Document parseFile(const std::string& path)
{
    rapidjson::Document doc;
    doc.Parse(readText(path).c_str());
    EXPECT_FALSE(doc.HasParseError()) << path;
    return doc;
}

// A fresh tile at grid cell (x, y) with the given type, which defaults to Type36x18.
std::shared_ptr<Tile> tileAt(std::int32_t x, std::int32_t y, std::int32_t type = Type36x18)
{
    auto tile = test::freshTile();
    tile->tileX = x;
    tile->tileY = y;
    tile->tileType = type;
    return tile;
}

} // namespace

TEST(MapFiles, LocalFilePathOfUrlsKeepsTheRootSlashAndDecodesEscapes)
{
    struct Case {
        const char* given;
        const char* local;
    };
    const Case cases[] = {
        {"file:///srv/maps/a.map", "/srv/maps/a.map"},
        {"FILE:///srv/maps/a.map", "/srv/maps/a.map"},
        {"File:///srv/my%20maps/a.map", "/srv/my maps/a.map"},
        {"/srv/maps/a%20b.map", "/srv/maps/a%20b.map"}, // a plain path is taken as it is
        {"maps/a.map", "maps/a.map"},
        {"file:/", "file:/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localFilePath(c.given), c.local) << c.given;
}

TEST(MapFiles, SectionMapFileReadFromAUrl)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    // The second tile has no "x" and no "uid"; it reads as x 0, showing that missing keys fall
    // back to zero rather than failing the read.
    const std::string path = dir.write("my wall.map", R"({"tiles": [{"x": 36, "y": 18, "uid": "x"}, {"y": 4}]})");
    // Upper-case scheme and %20 for the space: readMapFile only finds "my wall.map" if it accepts
    // the scheme in any case and decodes the escape.
    const std::string url = "FILE://" + QDir(dir.dir.path()).filePath("my%20wall.map").toStdString();
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    ASSERT_TRUE(section.readMapFile(url));
    ASSERT_EQ(section.sectionMap.positions.size(), 2u);
    EXPECT_EQ(section.sectionMap.positions[0].tileX, 36);
    EXPECT_EQ(section.sectionMap.positions[0].uid, BoardUid{}); // the uid text is not read
    EXPECT_EQ(section.sectionMap.positions[1].tileX, 0);
    EXPECT_EQ(section.sectionMap.positions[1].tileY, 4);
    // The same file is also readable through its plain path.
    EXPECT_TRUE(section.readMapFile(path));
}

TEST(MapFiles, SectionMapFileWrittenToItsUrlAndReadBackWithCustomPixelPositionsUnscaled)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    section->tileType = Type36x18;
    // The third tile's type differs from the section's, so under a grid wiring its pixel position
    // uses its own 64 by 32 size: cell (1, 1) becomes (64, 32).
    section->tiles = {tileAt(0, 0), tileAt(1, 0), tileAt(1, 1, 11)}; // 11: 64 x 32

    struct Case {
        std::int32_t wiring;
        std::vector<std::pair<int, int>> written;
    };
    const Case cases[] = {
        // Grid cells become pixels in each tile's own size.
        {Wiring::TopLeftDown, {{0, 0}, {36, 0}, {64, 32}}},
        // The custom wiring already keeps pixel positions in its tiles.
        {Wiring::Custom, {{0, 0}, {1, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        section->wiring = c.wiring;
        const std::string path = dir.path("section.map");
        // Both cases write to the same path; the second write replaces the first.
        ASSERT_TRUE(writeMapFile(*section, "file://" + path)) << c.wiring;
        const rapidjson::Document doc = parseFile(path);
        ASSERT_TRUE(doc.IsObject());
        // The file holds the "tiles" array and nothing else.
        EXPECT_EQ(doc.MemberCount(), 1u);
        const auto& tiles = doc["tiles"];
        ASSERT_EQ(tiles.Size(), 3u);
        for (rapidjson::SizeType i = 0; i < 3; ++i) {
            EXPECT_EQ(tiles[i]["x"].GetInt(), c.written[i].first) << c.wiring << " tile " << i;
            EXPECT_EQ(tiles[i]["y"].GetInt(), c.written[i].second) << c.wiring << " tile " << i;
            EXPECT_EQ(tiles[i]["uid"].GetString(), section->tiles[i]->ledBoardUid.toString());
        }
        // Pins the pretty layout: four spaces of indent per level, one key per line.
        EXPECT_THAT(readText(path), ::testing::HasSubstr("\n    \"tiles\": [\n        {\n            \"x\""));

        ScreenSection reader(screen);
        ASSERT_TRUE(reader.readMapFile(path));
        ASSERT_EQ(reader.sectionMap.positions.size(), 3u);
        // Reading takes the written pixel values unscaled: 64 after the grid wiring, 1 after the
        // custom one.
        EXPECT_EQ(reader.sectionMap.positions[2].tileX, c.written[2].first);
    }
    // Two writes to the same path leave only the target file.
    EXPECT_EQ(dir.files(), std::vector<std::string>{"section.map"}); // no temporary file left behind
}

TEST(MapFiles, FailedWritesAreReportedAndKeepTheOldFile)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    test::ScreenListGuard guard;
    auto screen = std::make_shared<Screen>();
    ScreenList.push_back(screen);
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections.push_back(section);
    section->tiles = {tileAt(0, 0)};

    const std::string old = dir.write("kept.map", "old text");
    // Three unwritable targets: a file in a missing directory, the directory itself, and an empty
    // path; writeLastMap must fail for each as well.
    for (const std::string& path : {dir.path("missing/x.map"), dir.dir.path().toStdString(), std::string()}) {
        EXPECT_FALSE(writeMapFile(*section, path)) << path;
        EXPECT_FALSE(writeLastMap(path)) << path;
    }
    // A tile type outside the table makes the write fail before the existing file is replaced: its
    // text and the directory listing stay as they were.
    section->tiles[0]->tileType = TileType::Count; // a tile type outside the table
    EXPECT_FALSE(writeMapFile(*section, old));
    EXPECT_EQ(readText(old), "old text");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"kept.map"});
}

TEST(MapFiles, EnumerationMapReplacesPositionsOnlyWhenReadable)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    struct Case {
        const char* text; // null: no file
        bool result;
        std::size_t positions;
    };
    // Missing file, invalid JSON, no "tiles", and a non-array "tiles" each return false and leave
    // the two prefilled positions; an empty array returns true and clears them.
    const Case cases[] = {
        {nullptr, false, 2},
        {"not json", false, 2},
        {R"({"other": []})", false, 2},
        {R"({"tiles": 5})", false, 2},
        {R"({"tiles": []})", true, 0},
        {R"({"tiles": [{"tileX": 3, "tileY": 4, "uid": [1, 2, 3]}, {"tileX": 5, "uid": [1, 2]}]})", true, 2},
    };
    for (const Case& c : cases) {
        TileMap map;
        map.positions.resize(2);
        map.positions[0].tileX = 99;
        // Every readable case rewrites enum.map, so after the loop it holds the last case, which
        // the checks below read again.
        const std::string path = c.text ? dir.write("enum.map", c.text) : dir.path("absent.map");
        EXPECT_EQ(readEnumerationMap(map, path), c.result) << (c.text ? c.text : "no file");
        EXPECT_EQ(map.positions.size(), c.positions) << (c.text ? c.text : "no file");
    }
    TileMap map;
    ASSERT_TRUE(readEnumerationMap(map, dir.path("enum.map")));
    // Enumeration maps use "tileX" and "tileY", unlike the "x" and "y" of a section map file.
    EXPECT_EQ(map.positions[0].tileX, 3);
    EXPECT_EQ(map.positions[0].tileY, 4);
    EXPECT_EQ(map.positions[0].uid, (BoardUid{1, 2, 3}));
    EXPECT_EQ(map.positions[1].tileX, 5);
    EXPECT_EQ(map.positions[1].uid, BoardUid{}); // two numbers are no uid
}

// Without an adapter link the name is empty; with one it is dataRoot() + "/maps/" + deviceName +
// "_" + chainIndex + ".map", e.g. enp3s0 and 2 give enp3s0_2.map.
TEST(MapFiles, MapFileNameNamesTheAdapterAndChainIndex)
{
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    EXPECT_EQ(section.mapFileName(), "");
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = "enp3s0";
    section.adapterLink = adapter;
    section.chainIndex = 2;
    EXPECT_EQ(section.mapFileName(), dataRoot() + "/maps/enp3s0_2.map");
}

TEST(MapFiles, LastMapRoundTripLeavesOutTheExtraScreen)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    test::ScreenListGuard guard;
    // Three screens with the third marked extra; each has two sections offset 0 and 100 in x, each
    // with tiles at grid x 0 and 1.
    for (int i = 0; i < 3; ++i) {
        auto screen = std::make_shared<Screen>();
        screen->name = "S" + std::to_string(i);
        screen->isExtra = i == 2;
        ScreenList.push_back(screen);
        for (int k = 0; k < 2; ++k) {
            auto section = std::make_shared<ScreenSection>(screen);
            section->tileType = Type36x18;
            section->width = 2;
            section->sectionMap.offsetX = 100 * k;
            screen->sections.push_back(section);
            for (std::uint32_t t = 0; t < 2; ++t) {
                auto tile = tileAt(static_cast<std::int32_t>(t), 0);
                tile->sectionLink = section;
                tile->indexInSection = t;
                section->tiles.push_back(tile);
            }
        }
    }
    const std::string path = dir.path("last.map");
    ASSERT_TRUE(writeLastMap(path));
    const rapidjson::Document doc = parseFile(path);
    ASSERT_TRUE(doc.HasMember("screens"));
    ASSERT_EQ(doc["screens"].Size(), 2u); // not the extra screen
    const auto& screen1 = doc["screens"][1];
    EXPECT_STREQ(screen1["name"].GetString(), "S1");
    EXPECT_TRUE(screen1.HasMember("format"));
    // The screen's format is written; forcedYuv is not.
    EXPECT_FALSE(screen1.HasMember("forcedYuv"));
    const auto& tile = screen1["sections"][1]["tiles"][1];
    EXPECT_EQ(tile["tileX"].GetInt(), 1);
    EXPECT_EQ(tile["pixelX"].GetInt(), 100 + 36); // on the desktop: offset plus place in the section
    EXPECT_EQ(tile["pixelY"].GetInt(), 0);
    // The uid is written as an array of three numbers; the second is compared with the board uid's
    // w1 word.
    ASSERT_EQ(tile["uid"].Size(), 3u);
    EXPECT_EQ(static_cast<std::uint32_t>(tile["uid"][1].GetInt()), ScreenList[1]->sections[1]->tiles[1]->ledBoardUid.w1);

    // Read back into the last good maps, matched by position.
    ScreenList[2]->sections[0]->lastGoodMap.positions.resize(7); // the extra screen gets nothing
    // Sections are matched by their place among the non-extra screens, so the extra screen's seven
    // positions stay untouched.
    ASSERT_TRUE(readLastMap(path));
    const auto& read = ScreenList[1]->sections[1]->lastGoodMap.positions;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].tileX, 1);
    EXPECT_EQ(read[1].pixelX, 136);
    EXPECT_EQ(read[1].uid, ScreenList[1]->sections[1]->tiles[1]->ledBoardUid);
    EXPECT_EQ(ScreenList[2]->sections[0]->lastGoodMap.positions.size(), 7u);
}

TEST(MapFiles, LastMapReadMatchesByPositionAndReportsOnlyUnreadableFiles)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    test::ScreenListGuard guard;
    for (int i = 0; i < 2; ++i) {
        auto screen = std::make_shared<Screen>();
        ScreenList.push_back(screen);
        auto section = std::make_shared<ScreenSection>(screen);
        section->lastGoodMap.positions.resize(4);
        screen->sections.push_back(section);
    }
    // Number of positions in the last good map of screen i's only section.
    auto kept = [](int screen) { return ScreenList[static_cast<std::size_t>(screen)]->sections[0]->lastGoodMap.positions.size(); };

    // An absent file and invalid JSON return false.
    EXPECT_FALSE(readLastMap(dir.path("absent.map")));
    EXPECT_FALSE(readLastMap(dir.write("bad.map", "{")));
    // Valid JSON without "screens" returns true and changes no map.
    EXPECT_TRUE(readLastMap(dir.write("none.map", R"({"other": 1})")));
    EXPECT_EQ(kept(0), 4u);

    // Fewer screen objects: the rest keep their maps.
    EXPECT_TRUE(readLastMap(dir.write("one.map", R"({"screens": [{"sections": [{"tiles": [{"tileX": 1}]}]}]})")));
    EXPECT_EQ(kept(0), 1u);
    EXPECT_EQ(kept(1), 4u);
    // More screen objects and sections than there are: the extra ones are ignored.
    EXPECT_TRUE(readLastMap(dir.write("many.map", R"({"screens": [
        {"sections": [{"tiles": []}, {"tiles": [{"tileX": 9}]}]},
        {"sections": [{"tiles": [{}, {}, {}]}]},
        {"sections": [{"tiles": [{}]}]}]})")));
    // Screen 0 takes the empty tiles of its first section object; the second section object and
    // the third screen object have no section to fill; screen 1 takes three positions.
    EXPECT_EQ(kept(0), 0u);
    EXPECT_EQ(kept(1), 3u);
}

TEST(MapFiles, CoordinatesNearTheEndsOf32BitsAreHeldAndExtentsStayPositive)
{
    MapDir dir;
    ASSERT_TRUE(dir.dir.isValid());
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    section.wiring = Wiring::Custom;
    section.tileType = Type36x18;
    // Both x values and the large y lie outside the range, so all three are held to plus or minus
    // MaxMapCoordinate.
    ASSERT_TRUE(section.readMapFile(
        dir.write("far.map", R"({"tiles": [{"x": -2147483648, "y": 0}, {"x": 2147483647, "y": 2147483600}]})")));
    ASSERT_EQ(section.sectionMap.positions.size(), 2u);
    EXPECT_EQ(section.sectionMap.positions[0].tileX, -MaxMapCoordinate);
    EXPECT_EQ(section.sectionMap.positions[1].tileX, MaxMapCoordinate);
    EXPECT_EQ(section.sectionMap.positions[1].tileY, MaxMapCoordinate);
    // With the positions held, the width is the span 2 * MaxMapCoordinate plus one 36-pixel tile,
    // and the height MaxMapCoordinate plus 18.
    section.applyTilePositions();
    // Unbounded, these were -1 and 2,000,000,040 pixels wide.
    EXPECT_EQ(section.pixelWidth(), 2 * MaxMapCoordinate + 36);
    EXPECT_EQ(section.pixelHeight(), MaxMapCoordinate + 18);
    // Sums with the screen's offset are formed in 64 bits and held to 32.
    section.wiring = 0;
    for (const std::int32_t x : {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
        screen->x = x;
        // The screen's x at an int32 limit plus an offset of the same sign would overflow; the
        // result is held at the limit, which is x itself.
        section.sectionMap.offsetX = x > 0 ? MaxMapCoordinate : -MaxMapCoordinate;
        EXPECT_EQ(section.screenOffsetX(), x);
    }

    // Enumeration maps hold "tileX" and "tileY" to the same range.
    TileMap map;
    ASSERT_TRUE(readEnumerationMap(
        map, dir.write("last.map", R"({"tiles": [{"tileX": 2147483647, "tileY": -2147483648, "uid": [1, 2, 3]}]})")));
    ASSERT_EQ(map.positions.size(), 1u);
    EXPECT_EQ(map.positions[0].tileX, MaxMapCoordinate);
    EXPECT_EQ(map.positions[0].tileY, -MaxMapCoordinate);
}
