/*
 * Unit tests for Adapter and the free functions that work on it. They cover bandwidth text, frame
 * size in bytes, chain repair, spreading tiles over sections, building a section from leftover
 * tiles, address compatibility, chain order and pacing, settings copy, and firmware sets. Each
 * test builds its adapter, screens and sections in memory with the helpers below. makeSection
 * registers every section on both its screen and the adapter, because the functions under test
 * reach sections through the adapter and screens through each section. Tests that call addSection
 * hold the adapter in a shared_ptr.
 */
#include "tiles/adapter.h"

#include "engine/wall/adapter_sections.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <stdexcept>

using namespace tavrel;
using tavrel::test::freshTile;

namespace {

constexpr std::int32_t Type64x32 = 11; // 64 x 32, no Yuv420
constexpr std::int32_t Type40x40All = 10; // every format

// Builds count separate tiles of one type with consecutive ids starting at firstId; for example,
// makeTiles(3, Type64x32, 20) gives ids 20, 21 and 22.
std::vector<std::shared_ptr<Tile>> makeTiles(int count, std::int32_t type = Type64x32, std::uint32_t firstId = 1)
{
    std::vector<std::shared_ptr<Tile>> tiles;
    for (int i = 0; i < count; ++i) {
        auto tile = freshTile();
        tile->id = firstId + static_cast<std::uint32_t>(i);
        tile->tileType = type;
        tiles.push_back(tile);
    }
    return tiles;
}

// Every section made here has tile type Type64x32, whatever width and height are asked for.
// Callers that need another type set it afterwards.
std::shared_ptr<ScreenSection> makeSection(Adapter& adapter, const std::shared_ptr<Screen>& screen, int width,
                                           int height, std::int32_t chainIndex)
{
    auto section = std::make_shared<ScreenSection>(screen);
    section->width = width;
    section->height = height;
    section->chainIndex = chainIndex;
    section->tileType = Type64x32;
    screen->sections.push_back(section);
    adapter.sections.push_back(section);
    return section;
}

// Builds an adapter record whose only set field is the DHCP flag, which tileCompatible reads when
// a record is present.
std::shared_ptr<const platform::NetworkAdapterInfo> systemRecord(bool dhcp)
{
    auto info = std::make_shared<platform::NetworkAdapterInfo>();
    info->dhcpEnabled = dhcp;
    return info;
}

} // namespace

// Whole multiples of a unit print bare (1000000000 gives 1Gb), others print with six decimals
// (1500 gives 1.500000Kb), and zero prints as plain 0. The 10Gb, 2.5Gb and 40Tb rows need more
// than 32 bits.
TEST(Adapter, BandwidthTextKeepsLinkSpeedsAbove32Bits)
{
    struct Case {
        std::uint64_t bandwidth;
        const char* text;
    } cases[] = {{100000000, "100Mb"},        {1000000000, "1Gb"}, {1500, "1.500000Kb"},
                 {0, "0"},                    {1, "1B"},           {10000000000ull, "10Gb"},
                 {2500000000ull, "2.500000Gb"}, {40000000000000ull, "40Tb"}};
    Adapter adapter;
    for (const auto& c : cases) {
        adapter.bandwidth = c.bandwidth;
        EXPECT_EQ(adapter.bandwidthText(), c.text) << c.bandwidth;
    }
}

TEST(Adapter, BytesPerFrameUsesTheScreenFormat)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    auto section = makeSection(*adapter, screen, 2, 2, 0);
    section->tiles = makeTiles(4);

    screen->format = PixelFormat::Rgb8;
    // 4 tiles x 2048 pixels x 3 bytes = 24576 bytes, so Rgb8 counts 24 bits per pixel.
    EXPECT_EQ(bytesPerFrame(*adapter), 4u * 64 * 32 * 24 / 8);
    // Auto takes the first section's format; Auto there too means 24 bits.
    screen->format = PixelFormat::Auto;
    section->detectedFormat = PixelFormat::Auto;
    EXPECT_EQ(bytesPerFrame(*adapter), 24576u);
    // The screen stays Auto, so the section's detected format decides: Yuv420 counts 12 bits,
    // giving 4 x 2048 x 12 / 8 = 12288 bytes.
    section->detectedFormat = PixelFormat::Yuv420;
    EXPECT_EQ(bytesPerFrame(*adapter), 4u * 64 * 32 * 12 / 8);
    // An explicit screen format overrides the section's detected Yuv420: Rgb16 counts 48 bits,
    // giving 49152 bytes.
    screen->format = PixelFormat::Rgb16;
    EXPECT_EQ(bytesPerFrame(*adapter), 4u * 64 * 32 * 48 / 8);

    // The tile type selects the tile size, and a type with no entry makes bytesPerFrame throw
    // std::out_of_range.
    section->tileType = 99;
    EXPECT_THROW(bytesPerFrame(*adapter), std::out_of_range);
}

// 30000 tiles of 64 x 32 at 48 bits come to 2949120000 bits: past 32-bit arithmetic, though the
// byte count fits.
TEST(Adapter, BytesPerFrameOfASectionWhoseBitCountPassesThirtyTwoBitsIsNotWrapped)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    auto section = makeSection(*adapter, screen, 200, 150, 0);
    // All 30000 entries point to one tile object; only the count and the section's tile type enter
    // the size.
    section->tiles.assign(30000, freshTile());
    screen->format = PixelFormat::Rgb16;
    // 30000 x 2048 pixels x 6 bytes = 368640000 bytes.
    EXPECT_EQ(bytesPerFrame(*adapter), 30000u * 64 * 32 * 48 / 8);
}

TEST(Adapter, RebuildChainRepairsIndexesAndRecordsFirmware)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    auto a = makeSection(*adapter, screen, 1, 1, 2);
    auto b = makeSection(*adapter, screen, 1, 1, 2);
    auto c = makeSection(*adapter, screen, 1, 1, 7);
    // Three sections allow chain indexes 0 to 2. The expectations show a keeping its index 2, b (a
    // duplicate of 2) taking the free 0, and c (7, out of range) taking the free 1.
    rebuildChain(*adapter);
    EXPECT_EQ(a->chainIndex, 2);
    EXPECT_EQ(b->chainIndex, 0);
    EXPECT_EQ(c->chainIndex, 1);
    // adapterPosition follows the order of the adapter's section list, not the chain index.
    EXPECT_EQ(a->adapterPosition, 0);
    EXPECT_EQ(c->adapterPosition, 2);
    // With no tiles, the firmware range keeps its starting values: max 0 and min 0xFFFF.
    EXPECT_EQ(adapter->maxFirmware, 0);
    EXPECT_EQ(adapter->minFirmware, 0xFFFF);
    EXPECT_TRUE(adapter->singleScreen);

    adapter->tiles = makeTiles(3);
    adapter->tiles[0]->firmware = 300;
    adapter->tiles[1]->firmware = 120;
    adapter->tiles[2]->firmware = 250;
    auto other = std::make_shared<Screen>();
    // A section on a second screen clears singleScreen, and adapterScreens then lists both
    // screens.
    makeSection(*adapter, other, 1, 1, 3);
    rebuildChain(*adapter);
    // The range is taken over the adapter's tiles: the largest of 300, 120 and 250 and the
    // smallest.
    EXPECT_EQ(adapter->maxFirmware, 300);
    EXPECT_EQ(adapter->minFirmware, 120);
    EXPECT_FALSE(adapter->singleScreen);
    EXPECT_EQ(adapterScreens(*adapter).size(), 2u);
}

TEST(Adapter, DistributeTilesAlongTheChain)
{
    struct Case {
        int first, second; // capacities (width x 1)
        size_t inFirst, inSecond, extra;
    } cases[] = {{4, 4, 4, 4, 2}, {6, 6, 6, 4, 0}};
    for (const auto& c : cases) {
        auto adapter = std::make_shared<Adapter>();
        auto screen = std::make_shared<Screen>();
        // List order differs from chain order: the chain decides who is fed first.
        auto second = makeSection(*adapter, screen, c.second, 1, 1);
        auto first = makeSection(*adapter, screen, c.first, 1, 0);
        adapter->tiles = makeTiles(10);
        // Two strand entries are set, and the last tile of the second section is expected to carry
        // a strand name afterwards.
        adapter->strands = {adapter->tiles[0], adapter->tiles[5]};
        distributeTiles(*adapter);
        EXPECT_EQ(first->tiles.size(), c.inFirst);
        EXPECT_EQ(second->tiles.size(), c.inSecond);
        EXPECT_EQ(adapter->extraTiles.size(), c.extra);
        // Tiles are handed out in the adapter's order, so the first adapter tile opens the chain's
        // first section.
        EXPECT_EQ(first->tiles.front(), adapter->tiles.front());
        const auto& tile = second->tiles.back();
        // Each placed tile links back to its section and screen and knows its index; for example,
        // the fourth tile of a 4-tile section has index 3.
        EXPECT_EQ(tile->section(), second);
        EXPECT_EQ(tile->screenLink.lock(), screen);
        EXPECT_EQ(tile->indexInSection, c.inSecond - 1);
        EXPECT_TRUE(tile->strandName);
    }
}

TEST(Adapter, DistributeTilesLeavesTheExtraScreenAndWhatFollowsIt)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    auto extra = std::make_shared<Screen>();
    extra->isExtra = true;
    auto first = makeSection(*adapter, screen, 2, 1, 0);
    auto parked = makeSection(*adapter, extra, 4, 1, 1);
    auto after = makeSection(*adapter, screen, 4, 1, 2);
    auto kept = makeTiles(1, Type64x32, 50);
    after->tiles = kept;
    adapter->tiles = makeTiles(5);
    // Distribution stops at the extra screen's section. first takes 2 of the 5 tiles, parked and
    // after get none, and the other 3 become extra tiles. after keeps the tile it already held.
    distributeTiles(*adapter);
    EXPECT_EQ(first->tiles.size(), 2u);
    EXPECT_TRUE(parked->tiles.empty());
    EXPECT_EQ(after->tiles, kept);
    EXPECT_EQ(adapter->extraTiles.size(), 3u);
    // 2 for first plus 4 for after.
    EXPECT_EQ(tileCapacity(*adapter), 6u); // the extra screen's section counts 0
}

TEST(Adapter, AddSectionBuildsASquareOfTheExtraTiles)
{
    struct Case {
        int tiles;
        std::int32_t type;
        std::int32_t side;
        std::int32_t format;
    } cases[] = {{5, Type64x32, 3, PixelFormat::Yuv422}, {1, Type40x40All, 1, PixelFormat::Yuv420},
                 {4, Type40x40All, 2, PixelFormat::Yuv420}};
    for (const auto& c : cases) {
        auto adapter = std::make_shared<Adapter>();
        auto screen = std::make_shared<Screen>();
        makeSection(*adapter, screen, 1, 1, 0);
        adapter->extraTiles = makeTiles(c.tiles, c.type, 20);
        // The side is the smallest square that holds the extra tiles: 5 tiles need 3 (2 x 2 = 4 is
        // too few), 4 need 2, and 1 needs 1. The format follows the tile type: Yuv422 for
        // Type64x32, which lacks Yuv420, and Yuv420 for Type40x40All.
        auto section = addSection(*adapter, screen);
        EXPECT_EQ(section->width, c.side);
        EXPECT_EQ(section->height, c.side);
        EXPECT_EQ(section->tileType, c.type);
        EXPECT_EQ(section->detectedFormat, c.format);
        // One section already exists, so the new one lands at position 1.
        EXPECT_EQ(section->adapterPosition, 1);
        EXPECT_EQ(adapter->sections.back(), section);
        EXPECT_EQ(section->adapterLink.lock(), adapter);
        EXPECT_EQ(section->tiles.size(), static_cast<size_t>(c.tiles));
        EXPECT_EQ(section->tiles.back()->indexInSection, static_cast<std::uint32_t>(c.tiles - 1));
        EXPECT_EQ(adapter->extraTiles.size(), static_cast<size_t>(c.tiles)); // until the next rebuild
    }
}

TEST(Adapter, AddSectionWithoutTilesKeepsTheDefaults)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    // With no extra tiles, every field keeps the value a freshly constructed ScreenSection has,
    // and the first section gets position 0.
    auto section = addSection(*adapter, screen);
    ScreenSection fresh(screen);
    EXPECT_EQ(section->width, fresh.width);
    EXPECT_EQ(section->height, fresh.height);
    EXPECT_EQ(section->tileType, fresh.tileType);
    EXPECT_EQ(section->detectedFormat, fresh.detectedFormat);
    EXPECT_EQ(section->adapterPosition, 0);
}

TEST(Adapter, AddSectionNeedsASharedAdapter)
{
    Adapter adapter;
    auto screen = std::make_shared<Screen>();
    // A stack Adapter has no owning shared_ptr, so addSection throws std::bad_weak_ptr and leaves
    // the section list untouched.
    EXPECT_THROW(addSection(adapter, screen), std::bad_weak_ptr);
    EXPECT_TRUE(adapter.sections.empty());
}

TEST(Adapter, TileCompatibleNeedsAStaticAddressWithoutGateway)
{
    struct Case {
        const char* ip;
        const char* gateway;
        int record; // -1 none, 0 DHCP off, 1 DHCP on
        bool compatible;
    } cases[] = {
        {"192.168.1.10", "192.168.1.1", 0, false}, {"127.0.0.5", "0.0.0.0", -1, false},
        {"10.0.0.1", "0.0.0.0", 0, true},          {"192.168.1.10", "0.0.0.0", -1, true},
        {"10.0.0.1", "0.0.0.0", 1, false},         {"0.0.0.0", "0.0.0.0", -1, false},
    };
    for (const auto& c : cases) {
        Adapter adapter;
        adapter.ip = inet_addr(c.ip);
        adapter.gateway = c.gateway == std::string("0.0.0.0") ? 0 : inet_addr(c.gateway);
        // A negative record leaves adapterInfo empty, so only the address and gateway are judged.
        if (c.record >= 0)
            adapter.adapterInfo = systemRecord(c.record == 1);
        EXPECT_EQ(adapter.tileCompatible(), c.compatible) << c.ip << " via " << c.gateway << " record " << c.record;
    }
}

TEST(Adapter, SectionsInChainOrderAndPacingTotal)
{
    auto adapter = std::make_shared<Adapter>();
    auto screen = std::make_shared<Screen>();
    screen->format = PixelFormat::Rgb8;
    // 2 columns x 3 rows, 4 tiles: 6 expected tiles count.
    auto grid = makeSection(*adapter, screen, 2, 3, 1);
    grid->tiles = makeTiles(4);
    // Custom map of 3 positions holding 5 tiles: the tiles count.
    auto custom = makeSection(*adapter, screen, 1, 1, 0);
    custom->wiring = Wiring::Custom;
    custom->sectionMap.positions.resize(3);
    custom->tiles = makeTiles(5);

    // Ordering follows chainIndex, so custom (0) comes before grid (1) even though grid was added
    // first.
    auto ordered = sectionsInChainOrder(*adapter);
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0], custom);
    EXPECT_EQ(ordered[1], grid);

    const auto perTile = static_cast<std::int32_t>(packetsPerTile(Type64x32, PixelFormat::Rgb8));
    // The total is packets per tile times each section's counted tiles: grid counts its 6
    // positions and custom its 5 tiles, 11 in all.
    EXPECT_EQ(pacingTotal(*adapter), perTile * 6 + perTile * 5);
}

TEST(Adapter, CopySettingsCopiesOnlyItsFields)
{
    auto screen = std::make_shared<Screen>();
    Adapter from;
    from.autoEnumerate = true;
    from.sendVsync = false;
    from.proxy = inet_addr("10.0.0.99");
    from.sections = {std::make_shared<ScreenSection>(screen)};
    from.useStrands = true;
    from.useDhcp = false;
    from.minOctet = 20;
    from.maxOctet = 200;
    from.flowControl = 2;
    from.flowAmount = 7;
    from.autoFlowAmount = 9;
    from.missing = 2;
    // Fields that must stay as they are.
    from.ip = inet_addr("10.0.0.1");
    from.mask = inet_addr("255.255.255.0");
    from.deviceName = "eth9";
    from.friendlyName = "Wall";
    from.tiles = makeTiles(2);
    from.hasTiles = true;
    from.bandwidth = 1000;
    from.framesSent = 5;
    from.index = 3;

    Adapter to;
    to.ip = inet_addr("10.1.0.1");
    to.deviceName = "eth1";
    auto ownTiles = makeTiles(1);
    to.tiles = ownTiles;
    // copySettings copies the settings fields, sections included, and leaves identity, tiles and
    // counters alone.
    to.copySettings(from);

    EXPECT_TRUE(to.autoEnumerate);
    EXPECT_FALSE(to.sendVsync);
    EXPECT_EQ(to.proxy, from.proxy);
    EXPECT_EQ(to.sections, from.sections);
    EXPECT_TRUE(to.useStrands);
    EXPECT_FALSE(to.useDhcp);
    EXPECT_EQ(to.minOctet, 20);
    EXPECT_EQ(to.maxOctet, 200);
    EXPECT_EQ(to.flowControl, 2);
    EXPECT_EQ(to.flowAmount, 7);
    EXPECT_EQ(to.autoFlowAmount, 9);
    EXPECT_EQ(to.missing, 2);

    // Identity and runtime fields keep the target's own values, or its defaults where the target
    // never set them.
    EXPECT_EQ(to.ip, inet_addr("10.1.0.1"));
    EXPECT_EQ(to.mask, 0u);
    EXPECT_EQ(to.deviceName, "eth1");
    EXPECT_EQ(to.friendlyName, "");
    EXPECT_EQ(to.tiles, ownTiles);
    EXPECT_FALSE(to.hasTiles);
    EXPECT_EQ(to.bandwidth, 0u);
    EXPECT_EQ(to.framesSent, 0u);
    EXPECT_EQ(to.index, 0);

    // Copying onto itself keeps its sections.
    auto sections = from.sections;
    // Copying from the same object must not lose the section list.
    from.copySettings(from);
    EXPECT_EQ(from.sections, sections);
}

TEST(Adapter, FirmwareSetsAndAddressText)
{
    Adapter adapter;
    adapter.tiles = makeTiles(3);
    adapter.tiles[0]->firmware = 5;
    adapter.tiles[1]->firmware = 5;
    adapter.tiles[2]->firmware = 7;
    // Only tile 0 gets a status result of 1, so only its LED board firmware is expected in the
    // set.
    adapter.tiles[0]->status.result = 1;
    adapter.tiles[0]->status.ledBoardFirmware = 42;
    adapter.tiles[2]->status.ledBoardFirmware = 43; // no status answer: not counted
    // The firmware set removes duplicates: 5, 5 and 7 give {5, 7}.
    EXPECT_EQ(adapter.firmwareVersions(), (std::set<std::uint16_t>{5, 7}));
    EXPECT_EQ(adapter.ledFirmwareVersions(), (std::set<std::uint16_t>{42}));

    EXPECT_EQ(ipv4ToString(0), "0.0.0.0");
    // ipv4ToString takes the network-order value inet_addr returns and prints it in dotted reading
    // order.
    EXPECT_EQ(ipv4ToString(inet_addr("10.77.0.1")), "10.77.0.1");
}
