// The layout after enumeration on what a real enumeration of the simulated wall found: tile places
// by wiring, orphan tiles, a tile swapped for a new one, and arrange from the neighbours the tiles
// report.
#include "engine/wall/layout_after_enumeration.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "remote/health_monitor.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tests/support/temp_data_root.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/enumeration.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>
#include <mutex>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;
using tavrel::test::TempDataRoot;
using tavrel::test::TileWall;

namespace {

// Lists the tiles' ids in the section's own order, so a test can compare the order layout gave
// them with the chain order that enumeration numbered them in.
std::vector<std::uint32_t> ids(const std::vector<std::shared_ptr<Tile>>& tiles)
{
    std::vector<std::uint32_t> out;
    for (const auto& tile : tiles)
        out.push_back(tile->id);
    return out;
}

// Lists each tile's column and row in section order, for comparing against the places that wiring
// or arrange should give.
std::vector<PixelPoint> places(const ScreenSection& section)
{
    std::vector<PixelPoint> out;
    for (const auto& tile : section.tiles)
        out.push_back({tile->tileX, tile->tileY});
    return out;
}

// The fixture runs only against a real wall named by the environment. Every expectation below
// counts on exactly six tiles in a known chain order.
class LayoutWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        wall = TileWall::fromEnvironment(&reason);
        if (!wall)
            GTEST_SKIP() << reason;
        // Counts the tiles on each strand. A wall of any other shape than four tiles on strand 0
        // and two on strand 1 is skipped rather than failed.
        std::map<int, int> shape;
        for (const auto& tile : wall->tiles())
            ++shape[tile.strand];
        if (shape != std::map<int, int>{{0, 4}, {1, 2}})
            GTEST_SKIP() << "for a wall of strands of 4 and 2 tiles";
        wall->reset();
        adapter = test::monitoredWallAdapter(*wall);
        ASSERT_TRUE(adapter) << "no adapter " << wall->adapterName();
        // The adapter's settings change under its own lock. Its tiles are emptied so that the
        // first enumeration starts from none.
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        adapter->useDhcp = true; // pool addresses from .10 in chain order
        adapter->minOctet = 10;
        adapter->maxOctet = 254;
        adapter->autoEnumerate = true;
        adapter->useStrands = false;
        adapter->tiles.clear();
        // Records each create and delete of the extra screen in order, so a test can check which
        // one layout asked for and how often.
        extraScreenSignals().createExtraScreen = [this](const std::shared_ptr<Screen>&) { signalled.push_back("create"); };
        extraScreenSignals().deleteExtraScreen = [this](const std::shared_ptr<Screen>&) { signalled.push_back("delete"); };
    }

    void TearDown() override
    {
        // The signals are reset first, even when SetUp skipped before an adapter was found, so
        // that lambdas holding this never outlive the fixture.
        extraScreenSignals() = ExtraScreenSignals{};
        if (!adapter)
            return;
        {
            // The screen, tile and section-adapter lists are emptied together under the screens
            // lock. The adapter's own lists are emptied afterwards under the adapter's lock.
            std::unique_lock<std::shared_mutex> guard(screenListLock);
            ScreenListGuard::clear();
            TileList.clear();
            SectionAdapterList.clear();
        }
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        adapter->autoEnumerate = false;
        adapter->tiles.clear();
        adapter->sections.clear();
        adapter->extraTiles.clear();
    }

    // As the engine does it: enumerate, hand the tiles to the adapter, then lay the wall out
    // under the screens lock.
    LayoutResult enumerateAndLayOut()
    {
        // adapter->ip is turned from network to host byte order for the endpoint the device binds
        // to.
        UdpDevice device(*adapter);
        EXPECT_TRUE(device.bind(UdpEndpoint(ntohl(adapter->ip), 0)));
        EXPECT_TRUE(device.bindToInterface(adapter->deviceName));
        // Any flag set by enumeration fails the test, but layout still runs on whatever was found.
        EnumerationState state = enumerateTiles(device, 0, *adapter, false);
        EXPECT_EQ(state.flags, 0u);
        {
            std::unique_lock<std::shared_mutex> guard(adapter->lock);
            // Strands are appended in order, so the adapter's tiles follow the chain: strand 0's
            // four tiles, then strand 1's two.
            adapter->tiles.clear();
            for (const auto& strand : state.strands)
                adapter->tiles.insert(adapter->tiles.end(), strand.begin(), strand.end());
            // Every tile takes the one tile type that enumeration reported.
            for (const auto& tile : adapter->tiles)
                tile->tileType = state.tileType;
        }
        // Layout reads and changes the screen list, so it runs under the same lock that addSection
        // and TearDown take.
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        return layoutAfterEnumeration(adapterRegistry());
    }

    // Adds a new screen holding one section of width by height tiles, with the given wiring and
    // bound to this adapter. It is returned so that tests can resize it and read the tiles that
    // layout places in it.
    std::shared_ptr<ScreenSection> addSection(std::int32_t width, std::int32_t height, std::int32_t wiring)
    {
        std::unique_lock<std::shared_mutex> guard(screenListLock);
        auto screen = createScreen().first;
        auto section = std::make_shared<ScreenSection>(screen);
        section->width = width;
        section->height = height;
        section->wiring = wiring;
        section->tileType = findTileDef("MODEL-10").tileType;
        section->adapterLink = adapter;
        screen->sections.push_back(section);
        return section;
    }

    ScreenListGuard screens;
    TempDataRoot root;
    std::unique_ptr<TileWall> wall;
    std::shared_ptr<Adapter> adapter;
    std::vector<std::string> signalled;
};

TEST_F(LayoutWall, TilesTakeTheirWiringPlacesAndTheRestBecomeOrphans)
{
    // Four places for six tiles, so two are left over.
    auto section = addSection(2, 2, Wiring::TopLeftAcross);
    const LayoutResult first = enumerateAndLayOut();
    EXPECT_EQ(first.ready, 1);
    EXPECT_EQ(first.written, 1);
    EXPECT_EQ(ids(section->tiles), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // TopLeftAcross runs left to right along the top row, then right to left along the second.
    // Tile 3 lands at (1,1) and tile 4 at (0,1).
    EXPECT_EQ(places(*section), (std::vector<PixelPoint>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    EXPECT_EQ(sectionExtent.maxX, 80);
    EXPECT_EQ(sectionExtent.maxY, 80);

    // Tiles 5 and 6 found no place. They go to one extra screen whose section is named after the
    // adapter's letter: index 0 gives "Orphan A".
    ASSERT_EQ(ScreenList.size(), 2u);
    const auto extra = ScreenList.back();
    EXPECT_TRUE(extra->isExtra);
    EXPECT_EQ(extra->name, "Orphan Tiles");
    EXPECT_EQ(extra->patternRenderer.pattern, 19);
    ASSERT_EQ(extra->sections.size(), 1u);
    EXPECT_EQ(extra->sections[0]->name, std::string("Orphan ") + static_cast<char>('A' + adapter->index));
    EXPECT_EQ(ids(extra->sections[0]->tiles), (std::vector<std::uint32_t>{5, 6}));
    // Exactly one create signal, and no delete.
    EXPECT_EQ(signalled, std::vector<std::string>{"create"});
    EXPECT_EQ(TileList.size(), 6u);

    // Room for all six: the extra screen goes.
    section->width = 3;
    // Three by two holds all six tiles. Layout deletes the extra screen and signals that once.
    section->height = 2;
    signalled.clear();
    const LayoutResult second = enumerateAndLayOut();
    EXPECT_EQ(ScreenList.size(), 1u);
    EXPECT_EQ(signalled, std::vector<std::string>{"delete"});
    EXPECT_EQ(ids(section->tiles), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
    // The compare runs before this enumeration's places are given: the tiles still stand where the
    // last good map has them, only more of them, so nothing is written yet.
    EXPECT_EQ(second.written, 0);
}

TEST_F(LayoutWall, ATileSwappedForANewOneIsReportedWithoutRewritingLastMap)
{
    addSection(3, 2, Wiring::TopLeftDown);
    // The first layout writes a map, which the swapped tile below is then compared against.
    ASSERT_EQ(enumerateAndLayOut().written, 1);

    // Gives the third tile of strand 0 a new led_uid, so the next enumeration finds a tile that
    // the written map does not hold.
    wall->setValues("0.2", QJsonObject{{"led_uid", QJsonArray{0x5A5A0001, 0x4C454442, 77}}});
    // The recorder is made after the first layout, so only the second layout's log lines are
    // counted.
    HubRecorder hub("layout wall", true);
    const LayoutResult again = enumerateAndLayOut();
    const auto lines = hub.logTexts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "New Tiles Detected"), 1);
    // The new tile is reported once and the tile it replaced is counted as missing. The map
    // written by the first layout is not rewritten.
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(countMissingTiles(), 1);
}

TEST_F(LayoutWall, ArrangeFollowsTheNeighboursTheTilesReport)
{
    // Pool addresses: strand 0 is .10 to .13, strand 1 is .14 and .15. Each tile of strand 0
    // reports the next as its horizontal neighbour; the first sits on top of strand 1's first.
    wall->setValues("0.0", QJsonObject{{"horizontal_neighbour", 11}, {"vertical_neighbour", 14}});
    wall->setValues("0.1", QJsonObject{{"horizontal_neighbour", 12}});
    wall->setValues("0.2", QJsonObject{{"horizontal_neighbour", 13}});
    wall->setValues("1.0", QJsonObject{{"horizontal_neighbour", 15}});
    // AutoWire leaves the places to arrange, which reads the reported neighbours instead of a
    // wiring pattern.
    auto section = addSection(3, 2, Wiring::AutoWire);
    enumerateAndLayOut();
    ASSERT_EQ(section->tiles.size(), 6u);
    // The neighbour is kept as the tile reported it: the pool octet of the next tile.
    EXPECT_EQ(section->tiles[0]->horizontalNeighbour, 11u);

    EXPECT_EQ(section->arrange(), 1);
    // Each reported horizontal neighbour lands one column left of the tile that reports it, so
    // strand 0 runs from x 3 down to 0. The tile at .14, reported as .10's vertical neighbour,
    // lands below .10 at (3,1), with .15 to its left.
    EXPECT_EQ(places(*section), (std::vector<PixelPoint>{{3, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 1}, {2, 1}}));
    // The arranged grid is four columns by two rows, wider than the three columns the section was
    // given, because strand 0 alone spans four.
    EXPECT_EQ(section->autoColumns, 4);
    EXPECT_EQ(section->autoRows, 2);
    // The tile at .14 records index 0, the tile above it, as its vertical previous.
    EXPECT_EQ(section->tiles[4]->verticalPrevious, 0);
}

} // namespace
