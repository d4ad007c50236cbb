/*
 * Tests the defaults of Screen and ScreenSection, the mapping from a tile's chain index to a grid
 * cell for each wiring, and the values a section derives: grid size, offsets, tile pixel positions
 * and video packets per tile. Several of these read the owning screen through screenLink, so the
 * tests also expire that link and check the fallbacks. Wall ties one section to one screen; the
 * tests change wiring, tile type and formats and read the results. FrameInfo packet rows and the
 * global lists starting empty are checked at the end.
 */
#include "engine/pixels/frame_info.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>

#include <set>

using namespace tavrel;

namespace {

// screen is declared before section so that it exists when the section's constructor takes it; the
// section links back while the screen owns it through sections.
struct Wall {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<ScreenSection> section = std::make_shared<ScreenSection>(screen);

    Wall()
    {
        screen->sections.push_back(section);
    }

    // Appends n new tiles from test::freshTile to the single section.
    void addTiles(int n)
    {
        for (int i = 0; i < n; ++i)
            section->tiles.push_back(test::freshTile());
    }
};

} // namespace

TEST(Screen, Defaults)
{
    const Screen s;
    EXPECT_EQ(s.colourSpace, 3);
    EXPECT_EQ(s.input, 0);
    EXPECT_EQ(s.format, PixelFormat::Auto);
    EXPECT_DOUBLE_EQ(s.gamma, 2.2);
    // The product only shows that the six factors multiply to 1, not that each one is 1.
    EXPECT_DOUBLE_EQ(s.brightness * s.red * s.green * s.blue * s.saturation * s.contrast, 1.0);
    EXPECT_DOUBLE_EQ(s.lumBrightness, 0.0);
    EXPECT_EQ(s.target, 200);
    EXPECT_EQ(s.patternRenderer.motion, 100);
    EXPECT_FALSE(s.isExtra);
    EXPECT_EQ(s.schedule.dayTime, 360);
    EXPECT_EQ(s.schedule.nightTime, 1080);
    EXPECT_TRUE(s.schedule.useSunrise);
    EXPECT_EQ(s.schedule.sensorMax, 500);
    EXPECT_EQ(s.schedule.sensorMin, 100);
    EXPECT_DOUBLE_EQ(s.schedule.reportedTarget, 200.0);
    EXPECT_EQ(s.schedule.url, "http://127.0.0.1/index.htm?em");
}

TEST(ScreenSection, Defaults)
{
    Wall wall;
    const ScreenSection& s = *wall.section;
    EXPECT_EQ(s.width, 1);
    EXPECT_EQ(s.height, 1);
    EXPECT_TRUE(s.generateProofs);
    EXPECT_EQ(s.tileType, 25);
    EXPECT_EQ(s.forceTileType, 25);
    EXPECT_EQ(s.detectedFormat, PixelFormat::Rgb8);
    EXPECT_EQ(s.position, -2);
    EXPECT_EQ(s.wiring, Wiring::TopLeftDown);
    EXPECT_EQ(s.screenLink.lock(), wall.screen);
    EXPECT_FALSE(s.adapterLink.lock());
    // With no tiles, firstTileId gives 0.
    EXPECT_EQ(s.firstTileId(), 0);
    EXPECT_FALSE(s.screenIsExtra());
}

TEST(Wiring, ChainPositionsFollowEachPattern)
{
    // Chain tiles 0..5 of a grid three columns wide and two rows high.
    const std::vector<std::vector<PixelPoint>> expected = {
        {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {2, 0}, {2, 1}}, // top left down
        {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}, // top left across
        {{0, 1}, {0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 0}}, // bottom left up
        {{0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}, {0, 0}}, // bottom left across
        {{2, 0}, {2, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}, // top right down
        {{2, 0}, {1, 0}, {0, 0}, {0, 1}, {1, 1}, {2, 1}}, // top right across
        {{2, 1}, {2, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, // bottom right up
        {{2, 1}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {2, 0}}, // bottom right across
        {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, // auto wire: row by row
    };
    // Wiring values 0..8 index the expected rows; 8 is auto wire.
    for (std::int32_t wiring = 0; wiring < 9; ++wiring) {
        for (std::int32_t j = 0; j < 6; ++j)
            EXPECT_EQ(chainIndexToGrid(j, wiring, 3, 2), expected[wiring][j]) << "wiring " << wiring << " j " << j;
    }
}

TEST(Wiring, SerpentinesCoverEveryCellWithNeighbouringSteps)
{
    const std::int32_t w = 4, h = 3;
    // Only the eight serpentine wirings are checked: each step must move to a neighbouring cell
    // (distance 1), and all 12 cells of a 4 x 3 grid must be reached. Auto wire jumps between
    // rows, so it is left out.
    for (std::int32_t wiring = 0; wiring < 8; ++wiring) {
        std::set<std::pair<int, int>> cells;
        PixelPoint last{};
        for (std::int32_t j = 0; j < w * h; ++j) {
            const PixelPoint p = chainIndexToGrid(j, wiring, w, h);
            ASSERT_TRUE(p.x >= 0 && p.x < w && p.y >= 0 && p.y < h) << "wiring " << wiring;
            cells.insert({p.x, p.y});
            if (j > 0) {
                EXPECT_EQ(std::abs(p.x - last.x) + std::abs(p.y - last.y), 1) << "wiring " << wiring << " j " << j;
            }
            last = p;
        }
        EXPECT_EQ(cells.size(), static_cast<std::size_t>(w * h)) << "wiring " << wiring;
    }
    // A zero-size grid still returns a point, {5, 0}.
    EXPECT_EQ(chainIndexToGrid(5, Wiring::TopLeftDown, 0, 0), (PixelPoint{5, 0})); // no division by zero
}

TEST(ScreenSection, GridSizeAndOffsetByWiring)
{
    Wall wall;
    ScreenSection& s = *wall.section;
    s.width = 4;
    s.height = 3;
    // autoColumns and autoRows apply only to AutoWire. Custom takes its columns from the five map
    // positions, with one row, and its offsets from minX and minY instead of offsetX and offsetY.
    // strandCount matches columns in every case.
    s.autoColumns = 6;
    s.autoRows = 2;
    s.sectionMap.offsetX = 10;
    s.sectionMap.offsetY = 20;
    s.sectionMap.minX = 1;
    s.sectionMap.minY = 2;
    s.sectionMap.positions.resize(5);

    struct Case {
        std::int32_t wiring, columns, rows, tileCount, offsetX, offsetY;
    };
    const Case cases[] = {
        {Wiring::TopLeftDown, 4, 3, 12, 10, 20},
        {Wiring::BottomRightAcross, 4, 3, 12, 10, 20},
        {Wiring::AutoWire, 6, 2, 12, 10, 20},
        {Wiring::Custom, 5, 1, 5, 1, 2},
    };
    for (const Case& c : cases) {
        s.wiring = c.wiring;
        EXPECT_EQ(s.columns(), c.columns) << c.wiring;
        EXPECT_EQ(s.strandCount(), c.columns) << c.wiring;
        EXPECT_EQ(s.rows(), c.rows) << c.wiring;
        EXPECT_EQ(s.tileCount(), c.tileCount) << c.wiring;
        EXPECT_EQ(s.offsetX(), c.offsetX) << c.wiring;
        EXPECT_EQ(s.offsetY(), c.offsetY) << c.wiring;
    }
    s.wiring = Wiring::AutoWire;
    // Auto dimensions of zero or less are held to 1.
    s.autoColumns = 0;
    s.autoRows = -3;
    EXPECT_EQ(s.columns(), 1);
    EXPECT_EQ(s.rows(), 1);
}

TEST(ScreenSection, TileGeometry)
{
    Wall wall;
    ScreenSection& s = *wall.section;
    s.tileType = 3; // 36 x 18
    s.width = 3;
    s.height = 2;
    s.wiring = Wiring::TopLeftDown;
    wall.addTiles(6);
    s.tiles[2]->mapX = 500;
    s.tiles[2]->mapY = 600;
    s.tiles[2]->tileX = 70;
    s.tiles[2]->tileY = 80;

    // TopLeftDown on 3 x 2 puts chain 2 in cell (1, 1), which is 36 x 18 pixels, and chain 4 in
    // cell (2, 0), which is 72, 0.
    EXPECT_EQ(s.tileGeometry(2, true), (PixelPoint{36, 18}));
    EXPECT_EQ(s.tileGeometry(4, true), (PixelPoint{72, 0}));

    s.remapped = true;
    // remapped uses the tile's mapX and mapY only when the second argument is true; false falls
    // back to the wiring position. An index past the tiles gives 0, 0.
    EXPECT_EQ(s.tileGeometry(2, true), (PixelPoint{500, 600}));
    EXPECT_EQ(s.tileGeometry(2, false), (PixelPoint{36, 18}));
    EXPECT_EQ(s.tileGeometry(9, true), (PixelPoint{0, 0}));

    s.remapped = false;
    s.wiring = Wiring::Custom;
    s.sectionMap.positions.resize(6);
    // Custom wiring uses tileX and tileY; index 6 is past the six tiles and gives 0, 0.
    EXPECT_EQ(s.tileGeometry(2, true), (PixelPoint{70, 80}));
    EXPECT_EQ(s.tileGeometry(6, true), (PixelPoint{0, 0}));

    // Patterns from 19 on draw in plain chain order, row by row, whatever the wiring.
    wall.screen->input = 1;
    wall.screen->patternRenderer.pattern = 18;
    // Pattern 18 still follows the Custom positions.
    EXPECT_EQ(s.tileGeometry(2, true), (PixelPoint{70, 80}));
    wall.screen->patternRenderer.pattern = 19;
    s.remapped = true;
    EXPECT_EQ(s.tileGeometry(2, true), (PixelPoint{72, 0}));   // six columns of map positions
    s.wiring = Wiring::TopLeftDown;
    EXPECT_EQ(s.tileGeometry(4, true), (PixelPoint{36, 18}));  // three configured columns

    s.tileType = 26;
    // A tile type missing from the table throws.
    EXPECT_THROW(s.tileGeometry(0, true), std::out_of_range);

    std::weak_ptr<Screen> gone = wall.screen;
    wall.screen.reset();
    ASSERT_TRUE(gone.expired());
    // With the screen gone, geometry falls back to 0, 0 and the section counts as extra.
    EXPECT_EQ(s.tileGeometry(4, true), (PixelPoint{0, 0}));
    EXPECT_TRUE(s.screenIsExtra());
}

TEST(ScreenSection, VideoPacketsPerTileUseTheScreensEffectiveFormat)
{
    Wall wall;
    wall.section->tileType = 16; // 24, 12, 8, 4, 8, 6
    struct Case {
        std::int32_t screenFormat, firstSectionFormat, packets;
    };
    const Case cases[] = {
        {PixelFormat::Rgb16, PixelFormat::L8, 24},
        {PixelFormat::Auto, PixelFormat::L8, 4},
        {PixelFormat::Auto, PixelFormat::Auto, 12},
        {PixelFormat::Yuv420, PixelFormat::Rgb8, 6},
        {7, PixelFormat::Rgb8, 0},
    };
    // An Auto screen format takes the first section's detectedFormat; both set to Auto give 12,
    // the same as when there is no section at all. The unknown format 7 gives 0.
    for (const Case& c : cases) {
        wall.screen->format = c.screenFormat;
        wall.section->detectedFormat = c.firstSectionFormat;
        EXPECT_EQ(wall.section->videoPacketsPerTile(), c.packets) << c.screenFormat << "/" << c.firstSectionFormat;
    }
    wall.screen->sections.clear();
    wall.screen->format = PixelFormat::Auto;
    EXPECT_EQ(wall.section->videoPacketsPerTile(), 12);
    wall.screen.reset();
    // An expired screen link gives 0 packets.
    EXPECT_EQ(wall.section->videoPacketsPerTile(), 0);
}

TEST(ScreenSection, FirstTileIdAndExtraScreen)
{
    Wall wall;
    wall.addTiles(2);
    wall.section->tiles[0]->id = 17;
    // firstTileId is the id of the first tile.
    EXPECT_EQ(wall.section->firstTileId(), 17);
    wall.screen->isExtra = true;
    EXPECT_TRUE(wall.section->screenIsExtra());
}

TEST(FrameInfo, PacketRowsFollowItsTileTypeAndFormat)
{
    FrameInfo fi;
    fi.tileType = 11; // 64 x 32, 11 Rgb16 packets
    fi.format = PixelFormat::Rgb16;
    // Its 32 rows are split unevenly across packets: packet 0 carries 2 rows and packet 1 carries
    // 3. 384 is 64 pixels x 6 bytes.
    EXPECT_EQ(fi.rowsInPacket(0), 2u);
    EXPECT_EQ(fi.rowsInPacket(1), 3u);
    EXPECT_EQ(fi.rowBytes(), 384u);
    fi.format = PixelFormat::Yuv422;
    // 128 is 64 pixels x 2 bytes.
    EXPECT_EQ(fi.rowBytes(), 128u);
    EXPECT_EQ(fi.rowsInPacket(3), 8u);
    FrameInfo other = fi;
    EXPECT_EQ(other, fi);
    other.colourSpace = 1;
    // Equality includes colourSpace.
    EXPECT_NE(other, fi);
    fi.tileType = 30;
    // Tile type 30 is not in the table, so rowBytes throws.
    EXPECT_THROW(fi.rowBytes(), std::out_of_range);
}

TEST(ScreenList, StartsEmptyUnderItsLock)
{
    // A shared lock is enough for reading; this test has no guard and only checks that both lists
    // are empty.
    std::shared_lock<std::shared_mutex> lock(screenListLock);
    EXPECT_TRUE(ScreenList.empty());
    EXPECT_TRUE(SectionList.empty());
}
