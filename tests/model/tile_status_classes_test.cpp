/*
 * Tests the text dumps of tile status and statistics written to a stream. A status whose result is
 * not 1 prints a single line; with result 1, the firmware number decides which optional lines
 * appear. Statistics print one counter per line, in signed decimal and eight-digit hex, in a fixed
 * order.
 */
#include "model/tile_status_text.h"
#include "tiles/tile_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using namespace tavrel;

namespace {

std::string dumpOf(const TileStatus& s)
{
    std::ostringstream out;
    printTileStatus(out, s);
    return out.str();
}

// Result 1 selects the full dump. Uids are set only in slots 1 and 3, and the dump numbers them 0
// and 1.
TileStatus validStatus(std::uint16_t firmware)
{
    TileStatus s;
    s.result = 1;
    s.firmware = firmware;
    std::strcpy(s.inventory.data(), "INV");
    s.popThreshold = 9;
    s.ledBoardUids[1] = BoardUid{1, 2, 3};
    s.ledBoardUids[3] = BoardUid{4, 5, 6};
    return s;
}

TEST(TileStatusText, ResultsOtherThanOneHaveOneLine)
{
    // Result 2 has its own text, 7 and 0xFFFF both read as uninitialised, and 0, 3 and 4 share the
    // unspecified-failure line.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "Failed for unspecified reason...\r\n"}, {3, "Failed for unspecified reason...\r\n"},
        {4, "Failed for unspecified reason...\r\n"}, {2, "Not in enumeration mode...\r\n"},
        {7, "Uninitialised...\r\n"},                 {0xFFFF, "Uninitialised...\r\n"},
    };
    for (const auto& [result, text] : cases) {
        TileStatus s;
        s.result = result;
        EXPECT_EQ(dumpOf(s), text) << result;
    }
}

TEST(TileStatusText, FirmwareDecidesTheOptionalLines)
{
    // Firmware 176 prints neither inventory nor board uids; 177 adds inventory and pop threshold,
    // and 1024 adds the uids and the PLL lock line.
    const std::string old = dumpOf(validStatus(176));
    EXPECT_EQ(old.find("inventory"), std::string::npos);
    EXPECT_EQ(old.find("led_board_uids["), std::string::npos);
    const std::string newer = dumpOf(validStatus(177));
    EXPECT_NE(newer.find("inventory           'INV'\r\npop threshold        9\r\n"), std::string::npos);
    const std::string uids = dumpOf(validStatus(1024));
    // Each uid prints as its three 32-bit words joined into 24 hex digits.
    EXPECT_NE(uids.find("led_board_uids[0]     0x000000010000000200000003\r\n"
                        "led_board_uids[1]     0x000000040000000500000006\r\n"),
              std::string::npos)
        << uids;
    EXPECT_NE(uids.find("pll_lock_status      0\r\n"), std::string::npos);
}

TEST(TileStatusText, CountersReadAsSignedDecimalAndHex)
{
    TileStats stats;
    stats.uptime = 4294967295u;
    stats.vsyncCount = 255;
    std::ostringstream out;
    printTileStats(out, stats);
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("vsync_count         255 0x000000FF\r\n", 0), 0u) << text;
    // 4294967295 prints as -1 in decimal, the value read as a signed 32-bit number.
    EXPECT_NE(text.find("\r\nuptime               -1 0xFFFFFFFF\r\n"), std::string::npos) << text;
    // The last line carries no trailing line break.
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

TEST(TileStatusText, StatisticsGoldenDump)
{
    TileStats stats;
    stats.vsyncCount = 1;
    stats.packetCount = 2;
    stats.dropped = 3;
    stats.incomplete = 4;
    stats.shortFrames = 5;
    stats.longFrames = 6;
    stats.vsyncMin = 7;
    stats.vsyncAvg = 8;
    stats.vsyncMax = 9;
    stats.phaseMin = 10;
    stats.phaseAvg = 11;
    stats.phaseMax = 12;
    stats.ocLed = 13;
    stats.driverChain = 14;
    stats.uptime = 15;
    stats.totalUptime = 16;
    stats.runtime = 17;
    stats.totalRuntime = 18;
    stats.stackHeadroom = 0x12345678;
    stats.pllUnlockedCount = 20;
    stats.gclkUnlockedCount = 255;
    std::ostringstream out;
    printTileStats(out, stats);
    // In both the vsync and phase groups, the avg line comes before min and max. The nine-digit
    // headroom overflows its column, leaving one space after the label.
    EXPECT_EQ(out.str(), "vsync_count           1 0x00000001\r\n"
                         "packet_count          2 0x00000002\r\n"
                         "dropped               3 0x00000003\r\n"
                         "incomplete            4 0x00000004\r\n"
                         "short                 5 0x00000005\r\n"
                         "long                  6 0x00000006\r\n"
                         "avg_vsync             8 0x00000008\r\n"
                         "min_vsync             7 0x00000007\r\n"
                         "max_vsync             9 0x00000009\r\n"
                         "avg_phase            11 0x0000000B\r\n"
                         "min_phase            10 0x0000000A\r\n"
                         "max_phase            12 0x0000000C\r\n"
                         "oc_led               13 0x0000000D\r\n"
                         "led_chain            14 0x0000000E\r\n"
                         "uptime               15 0x0000000F\r\n"
                         "total uptime         16 0x00000010\r\n"
                         "runtime              17 0x00000011\r\n"
                         "total runtime        18 0x00000012\r\n"
                         "stack headroom 305419896 0x12345678\r\n"
                         "pll_unlock           20 0x00000014\r\n"
                         "gclk_unlock         255 0x000000FF");
}

} // namespace
