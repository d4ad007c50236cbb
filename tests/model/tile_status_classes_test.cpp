#include "model/tile_status_classes.h"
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
    const std::string old = dumpOf(validStatus(176));
    EXPECT_EQ(old.find("inventory"), std::string::npos);
    EXPECT_EQ(old.find("led_board_uids["), std::string::npos);
    const std::string newer = dumpOf(validStatus(177));
    EXPECT_NE(newer.find("inventory           'INV'\r\npop threshold        9\r\n"), std::string::npos);
    const std::string uids = dumpOf(validStatus(1024));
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
    EXPECT_NE(text.find("\r\nuptime               -1 0xFFFFFFFF\r\n"), std::string::npos) << text;
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

} // namespace
