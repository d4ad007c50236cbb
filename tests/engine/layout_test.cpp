// The layout after enumeration on a wall model built in memory: tile places by wiring and map,
// orphan tiles on the extra screen, the last good comparison and "last.map", and arrange.
#include "engine/wall/layout_after_enumeration.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>

using namespace tavrel;
using tavrel::test::freshTile;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;
using tavrel::test::TempDataRoot;

namespace {

// Tile type numbers given to sections and tiles. For Model10 a grid column is 40 pixels wide, so
// column 2 appears as pixelX 80 in the stored map.
constexpr std::int32_t Model10 = 10; // 40 x 40
constexpr std::int32_t Model09 = 9;  // 40 x 20

// Collects each tile's tileX and tileY in the section's tile order; these are grid cells after
// wiring layout and pixels after a map is applied.
std::vector<PixelPoint> positions(const ScreenSection& section)
{
    std::vector<PixelPoint> out;
    for (const auto& tile : section.tiles)
        out.push_back({tile->tileX, tile->tileY});
    return out;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// One tile-network adapter in a registry of its own, screens in ScreenList, a fresh data root and
// the extra screen's signals recorded.
class Layout : public ::testing::Test {
protected:
    // The adapter has autoEnumerate set, so the layout treats its tiles as found. Turning the flag
    // off strips the tiles, as a later test shows.
    void SetUp() override
    {
        adapter = std::make_shared<Adapter>();
        adapter->autoEnumerate = true;
        adapter->deviceName = "tiles0";
        registry.adapters.push_back(adapter);
        // The extra-screen handlers are replaced by recorders, so tests can check which of create,
        // generate and delete fired, and for which screen.
        ExtraScreenSignals& handlers = extraScreenSignals();
        handlers.createExtraScreen = [this](const std::shared_ptr<Screen>& s) { signalled.push_back({"create", s}); };
        handlers.generateSectionModel = [this](const std::shared_ptr<Screen>& s) {
            signalled.push_back({"generate", s});
        };
        handlers.deleteExtraScreen = [this](const std::shared_ptr<Screen>& s) { signalled.push_back({"delete", s}); };
    }

    void TearDown() override
    {
        // The handlers are reset and the global TileList and SectionAdapterList, which the layout
        // fills, are cleared, so state does not carry into the next test.
        extraScreenSignals() = ExtraScreenSignals{};
        TileList.clear();
        SectionAdapterList.clear();
    }

    std::shared_ptr<ScreenSection> addSection(std::int32_t width, std::int32_t height, std::int32_t wiring)
    {
        // A regular screen is put at the front when the list is empty or starts with the extra
        // screen, so new sections never land on the extra screen.
        if (ScreenList.empty() || ScreenList.front()->isExtra)
            ScreenList.insert(ScreenList.begin(), std::make_shared<Screen>());
        auto section = std::make_shared<ScreenSection>(ScreenList.front());
        section->width = width;
        section->height = height;
        section->wiring = wiring;
        section->tileType = Model10;
        section->adapterLink = adapter;
        // The chain index is the section's position on its screen, so the first section added is
        // 0, the next 1, and so on.
        section->chainIndex = static_cast<std::int32_t>(ScreenList.front()->sections.size());
        ScreenList.front()->sections.push_back(section);
        return section;
    }

    // Replaces the adapter's tiles with n fresh Model10 tiles whose ids run from 1 to n in chain
    // order.
    void setTiles(std::size_t n)
    {
        adapter->tiles.clear();
        for (std::size_t i = 0; i < n; ++i) {
            auto tile = freshTile();
            tile->tileType = Model10;
            tile->id = static_cast<std::uint32_t>(i + 1);
            adapter->tiles.push_back(tile);
        }
    }

    LayoutResult layout()
    {
        // layoutAfterEnumeration is called with screenListLock held exclusively, as in every
        // direct call in these tests.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        return layoutAfterEnumeration(registry);
    }

    struct Signalled {
        std::string name;
        std::shared_ptr<Screen> screen;
    };

    ScreenListGuard screens;
    TempDataRoot root;
    AdapterRegistry registry;
    std::shared_ptr<Adapter> adapter;
    std::vector<Signalled> signalled;
};

TEST(SectionLayout, ByWiringFollowsTheChainAndPutsSurplusTilesAtTheOrigin)
{
    ScreenListGuard guard;
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    section.tileType = Model10;
    // Seven tiles on a 3 x 2 section leave one tile beyond the six places in the chain.
    for (int i = 0; i < 7; ++i)
        section.tiles.push_back(freshTile());

    // Every serpentine wiring puts chain tile k where chainIndexToGrid says.
    for (std::int32_t wiring = Wiring::TopLeftDown; wiring <= Wiring::BottomRightAcross; ++wiring) {
        section.wiring = wiring;
        section.width = 3;
        section.height = 2;
        section.layoutByWiring();
        for (std::int32_t k = 0; k < 6; ++k)
            EXPECT_EQ(positions(section)[k], chainIndexToGrid(k, wiring, 3, 2)) << wiringName(wiring) << " " << k;
        EXPECT_EQ(positions(section)[6], (PixelPoint{0, 0})) << wiringName(wiring);
    }

    // 2 x 2, wiring 0, five tiles: down, up, then the fifth at the origin.
    section.wiring = Wiring::TopLeftDown;
    section.width = 2;
    section.height = 2;
    // Shrinking to five tiles drops the last two. The chain runs down column 0 to (0, 1), then up
    // column 1 from (1, 1) to (1, 0), and the fifth tile falls back to the origin.
    section.tiles.resize(5);
    section.layoutByWiring();
    EXPECT_EQ(positions(section), (std::vector<PixelPoint>{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}));

    // Auto wiring and map positions are left alone.
    for (std::int32_t wiring : {Wiring::AutoWire, Wiring::Custom}) {
        // Every tile is moved to (7, 7) first, so any position written by layoutByWiring would
        // show.
        for (const auto& tile : section.tiles)
            tile->tileX = tile->tileY = 7;
        section.wiring = wiring;
        section.layoutByWiring();
        EXPECT_EQ(positions(section)[1], (PixelPoint{7, 7})) << wiringName(wiring);
    }
}

TEST(SectionLayout, MapBoundsOfOblongTilesAddTheTileHeightToTheLowestEntry)
{
    auto screen = std::make_shared<Screen>();
    ScreenSection section(screen);
    section.wiring = Wiring::Custom;
    section.tileType = Model09; // 40 x 20
    section.tiles = {freshTile(), freshTile()};
    TilePosition low;
    low.tileX = 40;
    low.tileY = 100; // first and lowest
    TilePosition high;
    high.tileX = 0;
    high.tileY = 20;
    section.sectionMap.positions = {low, high};
    // The bounds run from the smallest to the largest tile coordinate, plus one tile size. maxX is
    // 40 + 40 = 80, and maxY is the lowest entry's 100 + 20 = 120, so the pixel height is 120 - 20
    // = 100. The tiles take the map positions unchanged.
    section.applyTilePositions();
    EXPECT_EQ(section.sectionMap.minX, 0);
    EXPECT_EQ(section.sectionMap.minY, 20);
    EXPECT_EQ(section.sectionMap.maxX, 80);
    EXPECT_EQ(section.sectionMap.maxY, 120);
    EXPECT_EQ(section.pixelHeight(), 100);
    EXPECT_EQ(positions(section), (std::vector<PixelPoint>{{40, 100}, {0, 20}}));
}

// Tiles at 10.0.0.(10 + i); each link is (from, to, horizontal).
struct Link {
    // from and to are tile indices within the section, and horizontal selects which neighbour
    // field the link fills.
    int from;
    int to;
    bool horizontal;
};

std::shared_ptr<ScreenSection> linkedSection(int n, const std::vector<Link>& links)
{
    auto section = std::make_shared<ScreenSection>(std::make_shared<Screen>());
    section->wiring = Wiring::AutoWire;
    for (int i = 0; i < n; ++i) {
        auto tile = freshTile();
        // Tile i is given the address 10.0.0.(10 + i) on port 6.
        tile->endpoint = UdpEndpoint::fromText("10.0.0." + std::to_string(10 + i), 6);
        // Both neighbour reports are zeroed first, so a tile without a link reports 0.
        tile->horizontalNeighbour = tile->verticalNeighbour = 0;
        section->tiles.push_back(tile);
    }
    for (const Link& link : links) {
        Tile& tile = *section->tiles[static_cast<std::size_t>(link.from)];
        (link.horizontal ? tile.horizontalNeighbour : tile.verticalNeighbour) = static_cast<std::uint32_t>(10 + link.to);
    }
    return section;
}

TEST(SectionArrange, FindsGroupsAndTheAutoGridFromNeighbourReports)
{
    struct Case {
        const char* what;
        int tiles;
        std::vector<Link> links;
        std::int32_t groups;
        std::vector<PixelPoint> places;
        std::int32_t columns;
        std::int32_t rows;
    };
    const Case cases[] = {
        {"a row reported right to left", 4, {{0, 1, true}, {1, 2, true}, {2, 3, true}}, 1,
         {{3, 0}, {2, 0}, {1, 0}, {0, 0}}, 4, 1},
        {"a 2 x 2 square", 4, {{0, 1, true}, {0, 2, false}, {1, 3, false}}, 1,
         {{1, 0}, {0, 0}, {1, 1}, {0, 1}}, 2, 2},
        {"unlinked tiles are groups of one and the grid still holds them all", 3, {}, 3,
         {{0, 0}, {0, 0}, {0, 0}}, 2, 2},
        {"a neighbour no tile of the section has links nothing", 2, {{0, 9, true}}, 2, {{0, 0}, {0, 0}}, 1, 2},
        {"no tiles", 0, {}, 0, {}, 1, 1},
    };
    for (const Case& c : cases) {
        auto section = linkedSection(c.tiles, c.links);
        EXPECT_EQ(section->arrange(), c.groups) << c.what;
        EXPECT_EQ(positions(*section), c.places) << c.what;
        EXPECT_EQ(section->autoColumns, c.columns) << c.what;
        EXPECT_EQ(section->autoRows, c.rows) << c.what;
    }

    // Links are recorded both ways.
    auto square = linkedSection(4, {{0, 1, true}, {0, 2, false}, {1, 3, false}});
    square->arrange();
    EXPECT_EQ(square->tiles[0]->horizontalNext, 1);
    EXPECT_EQ(square->tiles[1]->horizontalPrevious, 0);
    EXPECT_EQ(square->tiles[3]->verticalPrevious, 1);
    EXPECT_EQ(square->tiles[2]->horizontalNext, -1);
}

TEST(SectionArrange, ATileWithoutAnIpv4AddressFails)
{
    auto section = linkedSection(2, {{0, 1, true}});
    // The unspecified IPv6 address has no IPv4 last octet to match neighbour reports against, so
    // arrange throws std::invalid_argument.
    section->tiles[1]->endpoint = UdpEndpoint::fromText("::", 6);
    EXPECT_THROW(section->arrange(), std::invalid_argument);
}

TEST_F(Layout, FirstRunStoresTheWallAndWritesLastMapThenTheSameWallWritesNothing)
{
    auto section = addSection(3, 2, Wiring::TopLeftAcross);
    ScreenList.front()->x = 100;
    setTiles(6);
    // A frame count of 55 is set so the test can see that the layout resets the pattern renderer
    // to frame 0.
    ScreenList.front()->patternRenderer.frameCount = 55;

    LayoutResult first = layout();
    EXPECT_EQ(first.ready, 1);
    EXPECT_EQ(first.written, 1);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(root.file("last.map"))));
    // TopLeftAcross on a 3 x 2 section runs across row 0 and back along row 1.
    EXPECT_EQ(positions(*section), (std::vector<PixelPoint>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}));
    ASSERT_EQ(section->lastGoodMap.positions.size(), 6u);
    EXPECT_EQ(section->lastGoodMap.positions[3].tileX, 2);
    // Tile 3 sits in column 2, which is stored as pixelX 2 × 40 = 80, together with its board uid.
    EXPECT_EQ(section->lastGoodMap.positions[3].pixelX, 80);
    EXPECT_EQ(section->lastGoodMap.positions[3].uid, adapter->tiles[3]->ledBoardUid);
    EXPECT_EQ(TileList, adapter->tiles);
    EXPECT_EQ(ScreenList.front()->patternRenderer.frameCount, 0);
    // The section extent starts at the screen's x of 100 and spans 3 × 40 = 120 pixels across and
    // 2 × 40 = 80 down.
    EXPECT_EQ(sectionExtent.minX, 100);
    EXPECT_EQ(sectionExtent.minY, 0);
    EXPECT_EQ(sectionExtent.maxX, 100 + 120);
    EXPECT_EQ(sectionExtent.maxY, 80);
    EXPECT_EQ(compareLastGoodMaps(), 0);

    HubRecorder hub("layout", true);
    // The second run lays out an unchanged wall, so last.map is not written again and no new tiles
    // are logged.
    EXPECT_EQ(layout().written, 0);
    EXPECT_EQ(countOf(hub.logTexts(), "New Tiles Detected"), 0u);
}

// The wall runs from the enumeration whatever happens to the file, but a layout that the next start
// will not find is said, and the result does not claim it was written.
TEST_F(Layout, ALastMapThatCannotBeWrittenIsReportedAndTheWallIsStillLaidOut)
{
    auto section = addSection(2, 1, Wiring::TopLeftAcross);
    setTiles(2);
    // A directory created at the last.map path makes the file write fail.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root.file("last.map")))); // a folder in its place
    HubRecorder hub("layout", true);
    const LayoutResult result = layout();
    EXPECT_EQ(result.ready, 1);
    EXPECT_EQ(result.written, 0);
    EXPECT_EQ(countOf(hub.logTexts(), "Could not write " + root.file("last.map")), 1u);
    EXPECT_EQ(positions(*section), (std::vector<PixelPoint>{{0, 0}, {1, 0}}));
    // Even when the file cannot be written, the positions and the last good map in memory are set.
    EXPECT_EQ(section->lastGoodMap.positions.size(), 2u);
}

TEST_F(Layout, ASwappedTileIsNewButTheWallIsTheSame)
{
    auto section = addSection(2, 2, Wiring::TopLeftDown);
    setTiles(4);
    ASSERT_EQ(layout().written, 1);
    // A fresh tile replaces the one in the third chain place, in the same position.
    adapter->tiles[2] = freshTile();
    adapter->tiles[2]->tileType = Model10;

    HubRecorder hub("layout", true);
    EXPECT_EQ(countMissingTiles(), 0); // TileList is refilled by the layout
    const LayoutResult result = layout();
    // The new tile is logged once, but a new tile in a stored place still counts as the same wall,
    // so nothing is written.
    EXPECT_EQ(countOf(hub.logTexts(), "New Tiles Detected"), 1u);
    EXPECT_EQ(result.written, 0);
    EXPECT_EQ(countMissingTiles(), 1);
    EXPECT_EQ(section->tiles[2], adapter->tiles[2]);
}

TEST_F(Layout, WithoutLastGoodMapsInTheSectionsLastMapIsRead)
{
    addSection(2, 2, Wiring::TopLeftDown);
    setTiles(4);
    ASSERT_EQ(layout().written, 1);

    // A restart: the same wall, settings without last good maps.
    ScreenListGuard::clear();
    auto section = addSection(2, 2, Wiring::TopLeftDown);
    EXPECT_EQ(layout().written, 0);
    EXPECT_EQ(section->lastGoodMap.positions.size(), 4u);

    // A last.map that cannot be read is no different from none.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(root.file("last.map"))));
    ScreenListGuard::clear();
    addSection(2, 2, Wiring::TopLeftDown);
    EXPECT_EQ(layout().written, 1);
}

TEST_F(Layout, CompareLastGoodMapsTellsWhatChanged)
{
    auto first = addSection(2, 1, Wiring::TopLeftAcross);
    auto second = addSection(2, 1, Wiring::TopLeftAcross);
    // Four tiles fill two 2 x 1 sections, two tiles each.
    setTiles(4);
    ASSERT_EQ(layout().written, 1);
    EXPECT_EQ(compareLastGoodMaps(), 0);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"the same wall", [] {}, 0},
        {"a tile sits elsewhere", [&] { second->tiles[1]->tileX = 5; }, 2},
        {"a tile more", [&] { first->lastGoodMap.positions.pop_back(); }, 1},
        {"a stored tile the wall lacks", [&] { first->tiles.pop_back(); }, 1},
        {"within a section a moved tile weighs more than a missing one",
         [&] {
             first->tiles.pop_back();
             // The first section is missing a tile and has a moved tile; the move decides, giving
             // 2.
             first->tiles[0]->tileY = 3;
         },
         2},
        {"the first section that differs decides",
         [&] {
             first->tiles.pop_back();
             // The first section's missing tile gives 1, which is returned even though the second
             // section has a move that would give 2.
             second->tiles[0]->tileY = 3;
         },
         1},
        {"a new tile in a stored place", [&] { first->lastGoodMap.positions[0].uid = BoardUid{1, 2, 3}; }, 0},
        {"nothing stored", [&] { first->lastGoodMap = second->lastGoodMap = TileMap{}; }, 3},
        {"no tiles where something is stored", [&] { first->tiles.clear(); second->tiles.clear(); }, 3},
    };
    for (const Case& c : cases) {
        // Each case first lays out again and stores the maps, so the changes from earlier cases do
        // not add up.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        layoutAfterEnumeration(registry); // back to the stored wall
        storeLastGoodMaps();
        c.change();
        EXPECT_EQ(compareLastGoodMaps(), c.expected) << c.what;
    }
}

TEST_F(Layout, OrphanSectionsAreReplacedInEveryListEachRunOnTheirOwnChainIndexAndGoWhenNoneAreLeft)
{
    auto section = addSection(2, 4, Wiring::TopLeftDown);
    // With adapter index 2, the orphan section is named "Orphan C", as the expectations below
    // show.
    adapter->index = 2;
    // Ten tiles on a 2 x 4 section leave tiles 8 and 9 without a place, so they move to an orphan
    // section on a new extra screen.
    setTiles(10);

    ASSERT_EQ(layout().ready, 1);
    ASSERT_EQ(ScreenList.size(), 2u);
    const std::shared_ptr<Screen> extra = ScreenList.back();
    EXPECT_TRUE(extra->isExtra);
    EXPECT_EQ(extra->name, "Orphan Tiles");
    // The extra screen takes these fixed input, pattern and index values, and only a "create"
    // signal fires for it.
    EXPECT_EQ(extra->input, 1);
    EXPECT_EQ(extra->patternRenderer.pattern, 19);
    EXPECT_EQ(extra->index, 1);
    ASSERT_EQ(extra->sections.size(), 1u);
    const std::shared_ptr<ScreenSection> orphan = extra->sections[0];
    EXPECT_EQ(orphan->name, "Orphan C");
    EXPECT_EQ(orphan->tiles.size(), 2u);
    EXPECT_EQ(orphan->tiles[0], adapter->tiles[8]);
    EXPECT_EQ(section->tiles.size(), 8u);
    EXPECT_EQ(SectionList.back(), orphan);
    EXPECT_EQ(orphan->listIndex, 1);
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0].name, "create");
    EXPECT_EQ(signalled[0].screen, extra);
    // The extra screen is not part of the saved wall.
    QFile lastMap(QString::fromStdString(root.file("last.map")));
    ASSERT_TRUE(lastMap.open(QIODevice::ReadOnly));
    // last.map holds only the regular wall, so no orphan section or extra screen name appears in
    // it.
    EXPECT_FALSE(lastMap.readAll().contains("Orphan"));

    // Again with the same tiles: the extra screen stays with one fresh orphan section, and the old
    // one is gone from every list.
    signalled.clear();
    // A second run with the same ten tiles reuses the extra screen but builds a new orphan
    // section. The old section is removed from the screen, SectionList and the adapter's sections,
    // and only "generate" fires.
    layout();
    ASSERT_EQ(ScreenList.size(), 2u);
    EXPECT_EQ(ScreenList.back(), extra);
    ASSERT_EQ(extra->sections.size(), 1u);
    EXPECT_NE(extra->sections[0], orphan);
    EXPECT_EQ(SectionList.size(), 2u);
    EXPECT_EQ(adapter->sections.size(), 2u);
    EXPECT_EQ(std::count(adapter->sections.begin(), adapter->sections.end(), orphan), 0);
    // The orphan section's chain index differs from the regular section's chain index.
    EXPECT_NE(extra->sections[0]->chainIndex, section->chainIndex);
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0].name, "generate");

    // Eight tiles fit: the extra screen goes.
    signalled.clear();
    // With eight tiles every tile has a place, so the extra screen and its section are removed
    // from every list and "delete" fires for that screen.
    setTiles(8);
    layout();
    EXPECT_EQ(ScreenList.size(), 1u);
    EXPECT_EQ(SectionList.size(), 1u);
    EXPECT_EQ(adapter->sections.size(), 1u);
    ASSERT_EQ(signalled.size(), 1u);
    EXPECT_EQ(signalled[0].name, "delete");
    EXPECT_EQ(signalled[0].screen, extra);
}

TEST_F(Layout, SectionsOfAnAdapterThatIsNotEnumeratedLoseTheirTiles)
{
    auto section = addSection(2, 2, Wiring::TopLeftDown);
    setTiles(4);
    layout();
    ASSERT_EQ(section->tiles.size(), 4u);
    // Once the adapter is no longer enumerated, its section's tiles and the global TileList are
    // emptied on the next layout.
    adapter->autoEnumerate = false;
    layout();
    EXPECT_TRUE(section->tiles.empty());
    EXPECT_TRUE(TileList.empty());
}

TEST_F(Layout, RemapToLastGood)
{
    auto section = addSection(2, 2, Wiring::TopLeftDown);
    setTiles(4);
    ASSERT_EQ(layout().written, 1);
    std::unique_lock<std::shared_mutex> guard(screenListLock);
    // The tiles still match the stored wall, so the result is 0.
    EXPECT_EQ(section->remapToLastGood(), 0);
    // In a 2 x 2 TopLeftDown chain, tile 1 is stored at (0, 1), so moving it to column 1 reports a
    // move, and the result is 2.
    section->tiles[1]->tileX = 1;
    EXPECT_EQ(section->remapToLastGood(), 2);

    // Tile 1 is missing: without the adapter's remap flag the section keeps its wiring places.
    const std::shared_ptr<Tile> gone = adapter->tiles[1];
    adapter->tiles.erase(adapter->tiles.begin() + 1);
    // Tile 1 is removed and the adapter's remap flag is cleared, so the layout keeps the wiring
    // places and remapToLastGood reports the missing tile as 1.
    adapter->mapsMatchTiles = false;
    layoutAfterEnumeration(registry);
    EXPECT_FALSE(section->remapped);
    EXPECT_EQ(section->remapToLastGood(), 1);

    // With it, every tile takes its last good place, in pixels of the section's frame; a tile the
    // last good wall did not have keeps what it had.
    adapter->mapsMatchTiles = true;
    const auto stranger = freshTile();
    stranger->tileType = Model10;
    stranger->mapX = 7;
    stranger->mapY = 9;
    adapter->tiles.push_back(stranger);
    // The adapter's tiles are now the old tiles 2 and 3 plus the stranger, so three of the four
    // stored places are filled.
    adapter->tiles.erase(adapter->tiles.begin()); // 3 of 4 places again
    HubRecorder hub("layout", true);
    layoutAfterEnumeration(registry);
    EXPECT_TRUE(section->remapped);
    EXPECT_EQ(countOf(hub.logTexts(), "'Section 1' is being remapped to last good..."), 1u);
    ASSERT_EQ(section->tiles.size(), 3u);
    // Old tile 2 was stored in cell (1, 1), so it gets map position 40, 40. Old tile 3 was stored
    // in cell (1, 0), so it gets 40, 0. The stranger has no stored place and keeps its 7, 9.
    EXPECT_EQ(section->tiles[0]->mapX, 40); // stored cell (1, 1)
    EXPECT_EQ(section->tiles[0]->mapY, 40);
    EXPECT_EQ(section->tileGeometry(0, true), (PixelPoint{40, 40}));
    EXPECT_EQ(section->tiles[1]->mapX, 40); // stored cell (1, 0)
    EXPECT_EQ(section->tiles[1]->mapY, 0);
    EXPECT_EQ(stranger->mapX, 7);
    EXPECT_EQ(stranger->mapY, 9);

    // No live adapter.
    section->adapterLink.reset();
    EXPECT_EQ(section->remapToLastGood(), 3);
    EXPECT_FALSE(section->remapped);
}

} // namespace
