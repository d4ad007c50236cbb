/*
 * Tests the wall's geometry and settings: how wirings map a section's chain of tiles onto grid
 * cells, how sections get their pixel sizes and desktop offsets, how a screen unites its sections
 * into bounds and decides whether it is complete, and how formats, the gamma table, section
 * copying, forced tile types and the frozen and blank proofs are resolved. The Wall helper owns a
 * shared Screen and appends sections that are linked back to it, so every section query can
 * consult the screen. Several tests reset that screen to exercise each section's fallback when the
 * link has expired. Table-driven tests build a fresh Wall per case so sections never carry over
 * between cases.
 */
#include "engine/wall/adapter_sections.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tiles/adapter.h"
#include "tiles/tile_def.h"

#include <gmock/gmock.h>

#include <stdexcept>

using namespace tavrel;

namespace {

// Tile type numbers whose sizes the expectations below rely on: 3 x 2 tiles of Type36x18 come to
// 108 x 36 pixels, and 3 x 3 tiles of Type64x32 come to 192 x 96.
constexpr std::int32_t Type36x18 = 3;
constexpr std::int32_t Type64x32 = 11;

// The screen is held by shared_ptr because sections keep only a link to it, and addSection on an
// unshared Screen throws.
struct Wall {
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();

    // Defaults to a 36 x 18 tile type at offset 0,0, so most tests pass only a width and height in
    // tiles.
    std::shared_ptr<ScreenSection> add(std::int32_t width, std::int32_t height, std::int32_t offsetX = 0,
                                       std::int32_t offsetY = 0, std::int32_t tileType = Type36x18)
    {
        auto s = std::make_shared<ScreenSection>(screen);
        s->width = width;
        s->height = height;
        s->tileType = tileType;
        s->sectionMap.offsetX = offsetX;
        s->sectionMap.offsetY = offsetY;
        // The index is the section's position before the push, so the first section gets 0, and
        // displayName shows it one higher.
        s->index = static_cast<std::int32_t>(screen->sections.size());
        screen->sections.push_back(s);
        return s;
    }

    // Appends n fresh tiles; a section's tile count decides whether it counts toward isComplete.
    static void addTiles(ScreenSection& s, int n)
    {
        for (int i = 0; i < n; ++i)
            s.tiles.push_back(test::freshTile());
    }
};

} // namespace

// Each chain index j goes to a cell and must come back unchanged, for every wiring up to Custom,
// over tall, wide, square and single-line grids.
TEST(Wiring, GridToChainIndexInvertsEveryWiring)
{
    const std::pair<std::int32_t, std::int32_t> grids[] = {{3, 2}, {4, 3}, {1, 5}, {5, 1}, {2, 2}};
    for (const auto& [w, h] : grids) {
        for (std::int32_t wiring = 0; wiring <= Wiring::Custom; ++wiring) {
            for (std::int32_t j = 0; j < w * h; ++j) {
                const PixelPoint cell = chainIndexToGrid(j, wiring, w, h);
                EXPECT_EQ(gridToChainIndex(cell.x, cell.y, wiring, w, h), j)
                    << "wiring " << wiring << " grid " << w << "x" << h << " j " << j;
            }
        }
    }
    // Two of the inverse's closed forms over four columns and three rows.
    EXPECT_EQ(gridToChainIndex(1, 0, Wiring::TopLeftDown, 4, 3), 5);        // (x + 1) x H - y - 1
    EXPECT_EQ(gridToChainIndex(1, 1, Wiring::BottomLeftAcross, 4, 3), 6);   // line 1 runs leftwards
    // Any wiring outside 0 to Custom, negative ones included, has no chain index.
    for (std::int32_t wiring : {10, 11, 255, -1})
        EXPECT_EQ(gridToChainIndex(0, 0, wiring, 3, 2), kNoChainIndex) << wiring;
}

// Every value outside the known wirings, 10 and -1 among them, is named "unknown".
TEST(Wiring, Names)
{
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "top left down"},  {1, "top left across"}, {3, "bottom left across"}, {6, "bottom right up"},
        {7, "bottom right across"}, {8, "auto wire"}, {9, "custom"}, {10, "unknown"}, {-1, "unknown"},
    };
    for (const auto& [wiring, name] : cases)
        EXPECT_STREQ(wiringName(wiring), name) << wiring;
}

TEST(ScreenSection, TileAtGridFollowsTheWiringAndStaysInBounds)
{
    Wall wall;
    auto s = wall.add(3, 2);
    s->wiring = Wiring::TopLeftAcross;
    Wall::addTiles(*s, 6);

    // Wiring 1 on 3 x 2: row 0 carries chain tiles 0, 1, 2 rightwards, row 1 tiles 3, 4, 5 leftwards.
    struct Case {
        // A chain of -1 means tileAtGrid must return no tile.
        std::int32_t x, y, wiring, chain; // chain -1: no tile
    };
    // Under TopLeftDown column 0 holds chain 0 and 1, so cell 0,1 is chain 1 rather than 3 as
    // under TopLeftAcross.
    const Case cases[] = {
        {0, 0, 1, 0}, {1, 0, 1, 1}, {2, 0, 1, 2}, {2, 1, 1, 3}, {1, 1, 1, 4}, {0, 1, 1, 5},
        {0, 1, Wiring::TopLeftDown, 1},
        {3, 0, 1, -1},  // right of the grid
        {0, 2, 1, -1},  // below it
        {-1, 0, 1, -1}, // left of it
        {0, 0, 10, -1}, // no such wiring
    };
    for (const Case& c : cases) {
        const auto tile = s->tileAtGrid(c.x, c.y, c.wiring, 3, 2);
        if (c.chain < 0)
            EXPECT_FALSE(tile) << c.x << "," << c.y << " wiring " << c.wiring;
        else
            EXPECT_EQ(tile, s->tiles[static_cast<std::size_t>(c.chain)]) << c.x << "," << c.y << " wiring " << c.wiring;
    }

    // Cell 2,1 maps to chain 3, which no longer exists, so no tile; cell 2,0 is chain 2 and still
    // found.
    s->tiles.resize(3); // fewer tiles than cells
    EXPECT_FALSE(s->tileAtGrid(2, 1, Wiring::TopLeftAcross, 3, 2));
    EXPECT_EQ(s->tileAtGrid(2, 0, Wiring::TopLeftAcross, 3, 2), s->tiles[2]);

    // Patterns from 19 on run row by row whatever the wiring.
    wall.screen->input = 1;
    // Under TopLeftDown cell 1,0 would be chain 2; with input 1 and pattern 19 it becomes chain 1,
    // the row-major index 0 x 3 + 1.
    wall.screen->patternRenderer.pattern = 19;
    EXPECT_EQ(s->tileAtGrid(1, 0, Wiring::TopLeftDown, 3, 2), s->tiles[1]);

    // With the screen gone, the lookup finds no tile even for a cell inside the grid.
    wall.screen.reset();
    EXPECT_FALSE(s->tileAtGrid(0, 0, Wiring::TopLeftAcross, 3, 2));
}

TEST(ScreenSection, PixelSizeAndDesktopOffset)
{
    Wall wall;
    // Worked numbers: 3 x 36 = 108 wide and 2 x 18 = 36 high; the desktop offset is the screen's
    // 1000,2000 plus the section's 100,50.
    auto s = wall.add(3, 2, 100, 50); // 36 x 18 tiles
    s->autoColumns = 5;
    s->autoRows = 0;
    s->sectionMap.minX = 10;
    s->sectionMap.minY = 4;
    s->sectionMap.maxX = 110;
    s->sectionMap.maxY = 40;
    s->sectionMap.positions.resize(4);
    wall.screen->x = 1000;
    wall.screen->y = 2000;

    struct Case {
        std::int32_t wiring, width, height, desktopX, desktopY;
    };
    // AutoWire sizes from autoColumns (5 x 36 = 180) with autoRows of 0 taken as one row; Custom
    // sizes from the map bounds, 110 - 10 = 100 by 40 - 4 = 36, and offsets by their minimum, 1000
    // + 10 and 2000 + 4.
    const Case cases[] = {
        {Wiring::TopLeftDown, 108, 36, 1100, 2050},
        {Wiring::BottomRightUp, 108, 36, 1100, 2050},
        {Wiring::AutoWire, 180, 18, 1100, 2050}, // no rows found yet: one
        {Wiring::Custom, 100, 36, 1010, 2004},   // the bounds of the map positions
    };
    for (const Case& c : cases) {
        s->wiring = c.wiring;
        EXPECT_EQ(s->pixelWidth(), c.width) << c.wiring;
        EXPECT_EQ(s->pixelHeight(), c.height) << c.wiring;
        EXPECT_EQ(s->screenOffsetX(), c.desktopX) << c.wiring;
        EXPECT_EQ(s->screenOffsetY(), c.desktopY) << c.wiring;
    }
    // A tile type past the table makes both pixel sizes throw out_of_range instead of returning a
    // size.
    s->tileType = TileType::Count;
    s->wiring = Wiring::TopLeftDown;
    EXPECT_THROW(s->pixelWidth(), std::out_of_range);
    EXPECT_THROW(s->pixelHeight(), std::out_of_range);
    s->tileType = Type36x18;
    // Without a screen the desktop offset is the section's own offset alone.
    wall.screen.reset();
    EXPECT_EQ(s->screenOffsetX(), 100);
}

TEST(Screen, BoundsUniteTheSectionRectangles)
{
    struct Rect {
        std::int32_t width, height, x, y; // in tiles of 36 x 18 and pixels
        bool proofs;
    };
    struct Case {
        const char* name;
        std::vector<Rect> sections;
        PixelRect bounds, enabled;
    };
    // An empty screen reports 0xFFFF for both corners and a zero size.
    constexpr std::int32_t None = 0xFFFF;
    // In the "apart" case the union of 100,100 36 x 18 and 0,0 36 x 36 spans 0,0 to 136,118, while
    // enabledBounds keeps only the section with proofs. A zero-width rectangle is kept only while
    // it is the sole one so far; the next non-empty one replaces it, and later empty ones are
    // ignored.
    const Case cases[] = {
        {"none", {}, {None, None, 0, 0}, {None, None, 0, 0}},
        {"one", {{2, 1, 10, 20, true}}, {10, 20, 72, 18}, {10, 20, 72, 18}},
        {"side by side", {{2, 1, 0, 0, true}, {1, 1, 72, 0, true}}, {0, 0, 108, 18}, {0, 0, 108, 18}},
        {"apart, one without proofs",
         {{1, 1, 100, 100, true}, {1, 2, 0, 0, false}},
         {0, 0, 136, 118},
         {100, 100, 36, 18}},
        {"the first rectangle is taken even when empty", {{0, 1, 5, 5, true}}, {5, 5, 0, 18}, {5, 5, 0, 18}},
        {"an empty one gives way to the next",
         {{0, 1, 5, 5, true}, {1, 1, 40, 40, true}},
         {40, 40, 36, 18},
         {40, 40, 36, 18}},
        {"then empty ones are skipped",
         {{1, 1, 40, 40, true}, {0, 3, 0, 0, true}},
         {40, 40, 36, 18},
         {40, 40, 36, 18}},
    };
    for (const Case& c : cases) {
        Wall wall;
        for (const Rect& r : c.sections) {
            auto s = wall.add(r.width, r.height, r.x, r.y);
            s->generateProofs = r.proofs;
            // Custom wiring with minX equal to maxX is how a zero-width section is built; its
            // height is 18 pixels per tile row.
            if (r.width == 0) { // only map positions give a section without width
                s->wiring = Wiring::Custom;
                s->sectionMap.minX = s->sectionMap.maxX = r.x;
                s->sectionMap.minY = r.y;
                s->sectionMap.maxY = r.y + 18 * r.height;
            }
        }
        EXPECT_EQ(wall.screen->bounds(), c.bounds) << c.name;
        EXPECT_EQ(wall.screen->enabledBounds(), c.enabled) << c.name;
    }
}

TEST(Screen, CompleteWhenTheProofSectionsFillTheirBounds)
{
    struct Rect {
        std::int32_t width, height, x, y;
        bool proofs;
        int tiles;
    };
    struct Case {
        const char* name;
        std::vector<Rect> sections;
        bool complete;
    };
    // Proof sections must cover their united bounds exactly: the 8-pixel gap between 72 and 80
    // fails, and so does the 36-pixel overlap. A section without proofs fills no gap, and sections
    // without tiles do not count.
    const Case cases[] = {
        {"no sections", {}, false},
        {"no tiles", {{2, 1, 0, 0, true, 0}}, false},
        {"one section", {{2, 1, 0, 0, true, 2}}, true},
        {"side by side", {{2, 1, 0, 0, true, 2}, {1, 1, 72, 0, true, 1}}, true},
        {"a gap", {{2, 1, 0, 0, true, 2}, {1, 1, 80, 0, true, 1}}, false},
        {"an overlap", {{2, 1, 0, 0, true, 2}, {2, 1, 36, 0, true, 2}}, false},
        {"the gap is a section without proofs",
         {{1, 1, 0, 0, true, 1}, {1, 1, 36, 0, false, 1}, {1, 1, 72, 0, true, 1}},
         false},
        {"tiles only outside the proofs", {{1, 1, 0, 0, true, 0}, {1, 1, 36, 0, false, 1}}, false},
    };
    for (const Case& c : cases) {
        Wall wall;
        for (const Rect& r : c.sections) {
            auto s = wall.add(r.width, r.height, r.x, r.y);
            s->generateProofs = r.proofs;
            Wall::addTiles(*s, r.tiles);
        }
        EXPECT_EQ(wall.screen->isComplete(), c.complete) << c.name;
    }
}

TEST(Screen, PixelSizeAndTileCount)
{
    Wall wall;
    // An empty screen reports zero sizes and tile type 1.
    EXPECT_EQ(wall.screen->pixelSize(), (FrameInfo{0, 0, 0, 0, 0, 1, 0}));
    auto first = wall.add(2, 1, 0, 0, Type64x32);
    first->detectedFormat = PixelFormat::Yuv420;
    wall.add(1, 3, 128, 0, Type64x32);
    wall.screen->colourSpace = 2;
    // Worked numbers: sections at x 0 (2 wide) and x 128 (1 wide, 3 high) span 3 x 3 tiles of 64 x
    // 32, so 192 x 96. The format comes from the first section's detectedFormat until the screen
    // sets one.
    EXPECT_EQ(wall.screen->pixelSize(), (FrameInfo{3, 3, 192, 96, PixelFormat::Yuv420, Type64x32, 2}));
    wall.screen->format = PixelFormat::L8;
    EXPECT_EQ(wall.screen->pixelSize().format, PixelFormat::L8);
    // The count is cells rather than tiles: 2 x 1 + 1 x 3 = 5, although no tiles were added; an
    // extra screen counts none.
    EXPECT_EQ(wall.screen->tileCount(), 5);
    wall.screen->isExtra = true;
    EXPECT_EQ(wall.screen->tileCount(), 0);
}

TEST(Screen, FormatsResolveAutoFromTheFirstSection)
{
    Wall wall;
    struct Case {
        std::int32_t configured, active, detected, effective, frame;
    };
    // A configured format wins for the effective format, and an active format wins for the frame
    // format. In the cases with Auto the value falls back to whichever of the detected and active
    // formats is not Auto.
    const Case cases[] = {
        {PixelFormat::Auto, PixelFormat::Auto, PixelFormat::L8, PixelFormat::L8, PixelFormat::L8},
        {PixelFormat::Rgb16, PixelFormat::Yuv422, PixelFormat::L8, PixelFormat::Rgb16, PixelFormat::Yuv422},
        {PixelFormat::Auto, PixelFormat::Rgb8, PixelFormat::Auto, PixelFormat::Rgb8, PixelFormat::Rgb8},
    };
    auto s = wall.add(1, 1);
    for (const Case& c : cases) {
        wall.screen->format = c.configured;
        wall.screen->activeFormat = c.active;
        s->detectedFormat = c.detected;
        EXPECT_EQ(wall.screen->effectiveFormat(), c.effective);
        EXPECT_EQ(wall.screen->frameFormat(), c.frame);
        EXPECT_EQ(s->frameInfo().format, c.frame);
    }
    // A default Screen starts with Yuv422 as its active format.
    EXPECT_EQ(Screen().activeFormat, PixelFormat::Yuv422);
}

TEST(Screen, GammaTableBuildCountsAsAChange)
{
    Screen screen;
    screen.gamma = 2.2;
    screen.buildGammaTable();
    EXPECT_EQ(screen.changeCount, 1u);
    EXPECT_EQ(screen.gammaTable.at(255, 128), 32896);
    // A second build with gamma 0.05 is not counted as a change and leaves the table entry as the
    // 2.2 build set it.
    screen.gamma = 0.05;
    screen.buildGammaTable();
    EXPECT_EQ(screen.changeCount, 1u);
    EXPECT_EQ(screen.gammaTable.at(255, 128), 32896);
}

TEST(Screen, AddSectionCopiesTheSectionBefore)
{
    auto screen = std::make_shared<Screen>();
    auto adapter = std::make_shared<Adapter>();
    // With no section before it there is nothing to copy, so the first section takes the defaults
    // and is linked to the shared screen.
    auto first = screen->addSection(-1);
    EXPECT_EQ(first->name, "Section 1");
    EXPECT_EQ(first->wiring, Wiring::TopLeftDown); // nothing before it to copy
    EXPECT_EQ(first->screenLink.lock(), screen);
    auto second = screen->addSection(0);
    second->wiring = Wiring::Custom;
    second->width = 4;
    second->height = 3;
    second->adapterLink = adapter;
    second->adapterName = "eth3";
    second->mapFile = "/srv/a.map";
    second->sectionMap = TileMap{1, 2, 3, 4, 5, 6, {TilePosition{7, 8, 0, 0, {}}}};
    second->vsyncOnly = true;
    second->detectHoles = true;
    second->colourFlag = 1;
    second->frameSkip = 2;
    second->forceTileType = 4;
    // The copy takes wiring, size, adapter, map, flags, skip and forced type, but the new
    // section's tileType comes out 25 whatever this one holds.
    second->tileType = 7;     // not copied
    // Names are numbered past the highest one in use, so taking "Section 3" here makes the next
    // new section "Section 4".
    second->name = "Section 3"; // the next number is taken: the new one is "Section 4"

    auto third = screen->addSection(5); // past the end: appended
    ASSERT_EQ(screen->sections.size(), 3u);
    EXPECT_EQ(screen->sections[2], third);
    EXPECT_EQ(third->name, "Section 4");
    EXPECT_EQ(third->wiring, Wiring::Custom);
    EXPECT_EQ(third->width, 4);
    EXPECT_EQ(third->height, 3);
    EXPECT_EQ(third->adapterLink.lock(), adapter);
    EXPECT_EQ(third->adapterName, "eth3");
    EXPECT_EQ(third->mapFile, "/srv/a.map");
    EXPECT_EQ(third->sectionMap.maxY, 6);
    ASSERT_EQ(third->sectionMap.positions.size(), 1u);
    EXPECT_EQ(third->sectionMap.positions[0].tileY, 8);
    EXPECT_TRUE(third->vsyncOnly);
    EXPECT_TRUE(third->detectHoles);
    EXPECT_EQ(third->colourFlag, 1);
    EXPECT_EQ(third->frameSkip, 2);
    EXPECT_EQ(third->forceTileType, 4);
    EXPECT_EQ(third->tileType, 25);

    // Inserting after index 0 puts the new section at position 1 and copies section 0, not the one
    // it displaces.
    auto between = screen->addSection(0); // copies the first
    EXPECT_EQ(screen->sections[1], between);
    EXPECT_EQ(between->wiring, Wiring::TopLeftDown);

    // removeSection drops every entry of the section, the duplicate included, leaving three.
    screen->sections.push_back(third); // a second entry of the same section
    screen->removeSection(third);
    EXPECT_EQ(screen->sections.size(), 3u);
    EXPECT_THAT(screen->sections, ::testing::Not(::testing::Contains(third)));

    Screen unshared;
    // A Screen not owned by a shared_ptr cannot hand out a link, so addSection throws bad_weak_ptr
    // and adds nothing.
    EXPECT_THROW(unshared.addSection(0), std::bad_weak_ptr);
    EXPECT_TRUE(unshared.sections.empty());
}

TEST(ScreenSection, NamesDescriptionAndColourSpace)
{
    Wall wall;
    auto s = wall.add(4, 3);
    s->index = 1;
    EXPECT_EQ(s->displayName(), "Section 2");
    s->name = "Left";
    EXPECT_EQ(s->displayName(), "Left");
    wall.screen->index = 2;
    EXPECT_EQ(wall.screen->displayName(), "Screen 3");

    struct Describe {
        std::int32_t wiring;
        const char* text;
    };
    s->autoColumns = 6;
    s->autoRows = 2;
    s->sectionMap.positions.resize(7);
    // A fixed wiring is described by its width x height, AutoWire by the detected columns x rows,
    // and Custom by its count of map positions.
    for (const Describe& d : {Describe{Wiring::TopLeftDown, "4 x 3"}, Describe{Wiring::AutoWire, "6 x 2"},
                              Describe{Wiring::Custom, "7"}}) {
        s->wiring = d.wiring;
        EXPECT_EQ(s->describe(), d.text);
    }

    struct Colour {
        std::int32_t screen;
        std::uint8_t flag;
        std::int32_t result;
    };
    // Screen colour space 3 defers to each section's flag (0 or 1); any other screen value is used
    // as it stands.
    for (const Colour& c : {Colour{3, 0, 0}, Colour{3, 1, 1}, Colour{2, 0, 2}, Colour{0, 1, 0}}) {
        wall.screen->colourSpace = c.screen;
        s->colourFlag = c.flag;
        EXPECT_EQ(s->colourSpace(), c.result) << c.screen << "/" << int(c.flag);
    }
    wall.screen.reset();
    // Without a screen a section's colour space is 1.
    EXPECT_EQ(s->colourSpace(), 1);
}

TEST(ScreenSection, ForcedTileTypeReachesTheSectionAndItsTiles)
{
    test::HubRecorder hub("forced", true);
    Wall wall;
    auto s = wall.add(2, 1, 0, 0, 5);
    for (std::uint32_t id : {11u, 12u}) {
        auto tile = test::freshTile();
        tile->id = id;
        tile->tileType = 5;
        s->tiles.push_back(tile);
    }
    // Forcing type 3 changes the section and both of its tiles, and logs one line for the screen
    // and one per tile in tile order.
    s->forceTileType = 3;
    EXPECT_TRUE(s->applyForcedTileType());
    EXPECT_EQ(s->tileType, 3);
    EXPECT_EQ(s->tiles[0]->tileType, 3);
    EXPECT_EQ(s->tiles[1]->tileType, 3);
    const std::string type = tileTypeTable().at(3).displayName;
    EXPECT_THAT(hub.logTexts(), ::testing::ElementsAre("Screen tiletype is forced to: " + type,
                                                       "Tile 11  type is forced to: " + type,
                                                       "Tile 12  type is forced to: " + type));

    // Nothing forced: a tile of another type is reported, and nothing changes.
    hub.clear();
    // With type 25 nothing is forced: the call returns false, tile 2 keeps type 10 and nothing is
    // logged.
    s->forceTileType = 25;
    s->tiles[1]->tileType = 10;
    EXPECT_FALSE(s->applyForcedTileType());
    EXPECT_EQ(s->tiles[1]->tileType, 10);
    EXPECT_TRUE(hub.logTexts().empty());
}

TEST(Adapter, AddSectionAppliesTheForcedTileType)
{
    // The orphan section of an adapter starts unforced, so its tiles keep their types.
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    for (std::int32_t type : {Type64x32, Type36x18}) {
        auto tile = test::freshTile();
        tile->tileType = type;
        adapter->extraTiles.push_back(tile);
    }
    // The section comes out 36 x 18 while its first tile keeps 64 x 32, so building the section
    // does not force the tiles' types.
    auto section = addSection(*adapter, screen);
    EXPECT_EQ(section->tileType, Type36x18);
    EXPECT_EQ(section->tiles[0]->tileType, Type64x32);
}

TEST(Screen, ProofFrozenAndBlankNeedTheirSwitchesAStillPictureAndAProvableScreen)
{
    ProofCheckSettings on;
    // With every switch on, frozen needs the picture still for more than frozenSeconds (61 passes,
    // 60 does not). Blank also needs more than blankSeconds and a frame hash of 0.
    on.proofRunning = on.fileMatching = on.detectBlank = on.detectFrozen = true;
    on.blankSeconds = 300;
    on.frozenSeconds = 60;
    struct Case {
        const char* name;
        std::int32_t format;
        bool complete;
        double still;
        std::uint64_t hash;
        bool frozen, blank;
    } cases[] = {
        {"still and black", 1, true, 301, 0, true, true},
        {"still, not black", 4, true, 301, 7, true, false},
        {"still for a minute", 5, true, 61, 0, true, false},
        {"not long enough", 1, true, 60, 0, false, false},
        {"a format without proofs", 0, true, 301, 0, false, false},
        {"incomplete", 1, false, 301, 0, false, false},
    };
    // Format 0 yields neither proof, and an incomplete screen (no tiles) yields neither.
    for (const Case& c : cases) {
        Wall wall;
        wall.screen->format = c.format;
        Wall::addTiles(*wall.add(2, 1, 0, 0), c.complete ? 2 : 0);
        wall.screen->proof.staticDuration = c.still;
        wall.screen->proof.frameHash = c.hash;
        EXPECT_EQ(wall.screen->proofFrozen(on), c.frozen) << c.name;
        EXPECT_EQ(wall.screen->proofBlank(on), c.blank) << c.name;
    }
    // Each follows its own switches.
    Wall wall;
    Wall::addTiles(*wall.add(2, 1, 0, 0), 2);
    wall.screen->format = 1;
    wall.screen->proof.staticDuration = 1000;
    // Turning off fileMatching stops only the blank proof, and turning off detectFrozen stops only
    // the frozen proof.
    ProofCheckSettings frozenOnly = on;
    frozenOnly.fileMatching = false;
    EXPECT_TRUE(wall.screen->proofFrozen(frozenOnly));
    EXPECT_FALSE(wall.screen->proofBlank(frozenOnly));
    ProofCheckSettings blankOnly = on;
    blankOnly.detectFrozen = false;
    EXPECT_FALSE(wall.screen->proofFrozen(blankOnly));
    EXPECT_TRUE(wall.screen->proofBlank(blankOnly));
}
