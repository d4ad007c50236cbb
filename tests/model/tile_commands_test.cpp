/*
 * Tests the tile reply parsers, the reset-statistics builder, the LED error map and the statistics
 * table text. Replies are built here from a written header and little-endian body bytes. Each
 * parser is tried at the length its fields need and at one byte short, where it must give no
 * result.
 */
#include "model/tile_commands.h"
#include "model/tile_tables.h"
#include "tiles/packet_format.h"
#include "tiles/tile_status.h"
#include "tiles/wire_bytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavrel;

namespace {

// A tile reply: header, then the body bytes.
std::vector<std::uint8_t> reply(PacketType type, std::vector<std::uint8_t> body)
{
    // The body follows the header bytes directly; both ids are set to 4, and no test reads them
    // back.
    std::vector<std::uint8_t> packet(kPacketHeaderSize);
    PacketHeader header;
    header.type = static_cast<std::uint16_t>(type);
    header.firstId = header.lastId = 4;
    header.write(packet.data());
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// The count goes low byte first and does not depend on the entries sent. A test can therefore send
// more or fewer three-byte entries {i, 0, 1} than the count claims.
std::vector<std::uint8_t> ocLedReply(std::uint16_t count, std::size_t entries)
{
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
    for (std::size_t i = 0; i < entries; ++i)
        body.insert(body.end(), {static_cast<std::uint8_t>(i), 0, 1});
    return reply(PacketType::OcLedStatusReply, body);
}

TEST(TileReplies, TooShortForTheirFieldsCountAsNoReply)
{
    const auto cable = reply(PacketType::CableTestReply, {1, 0, 30, 0, 2, 0, 40, 0});
    const auto parsed = parseCableTestReply(cable.data(), cable.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port1Result, 1);
    EXPECT_EQ(parsed->port1Distance, 30);
    EXPECT_EQ(parsed->port2Result, 2);
    EXPECT_EQ(parsed->port2Distance, 40);
    EXPECT_FALSE(parseCableTestReply(cable.data(), cable.size() - 1));

    const auto led = reply(PacketType::LedErrorReply, {7, 1, 0, 0});
    // The body reads as a little-endian 32-bit value: 7 + 1 × 256 = 263.
    EXPECT_EQ(parseLedErrorReply(led.data(), led.size()), 263u);
    EXPECT_FALSE(parseLedErrorReply(led.data(), 13));

    // Ten bytes hold a header but no count.
    const auto oc = ocLedReply(0, 0);
    EXPECT_TRUE(parseOcLedStatusReply(oc.data(), oc.size()));
    EXPECT_FALSE(parseOcLedStatusReply(oc.data(), 11));
}

// The number of entries read is the least of the count, the whole entries in the datagram, and 32.
// So {40, 40} stops at 32, {5, 3} stops at the 3 sent, {3, 3} with one byte cut keeps 2 complete
// entries, and {1, 3} stops at the count.
TEST(TileReplies, OcLedEntriesAreCappedByCountBytesAndThirtyTwo)
{
    struct Case {
        std::uint16_t count;
        std::size_t sent;   // entries in the datagram
        std::size_t cut;    // bytes taken off its end
        std::size_t wanted; // entries read
    };
    const Case cases[] = {
        {2, 2, 0, 2}, {40, 40, 0, 32}, {40, 32, 0, 32}, {5, 3, 0, 3}, {3, 3, 1, 2}, {1, 3, 0, 1},
    };
    for (const Case& c : cases) {
        auto packet = ocLedReply(c.count, c.sent);
        packet.resize(packet.size() - c.cut);
        const auto parsed = parseOcLedStatusReply(packet.data(), packet.size());
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->count, c.count);
        EXPECT_EQ(parsed->entries.size(), c.wanted) << c.count << " " << c.sent << " " << c.cut;
    }
}

TEST(LedErrorMap, StarsOnlyWhereTheFirstEntryOfAPlaceIsSet)
{
    // Entry {1, 0, 1} puts a star at column 1 of row 0; {3, 2, 0} has a zero flag and leaves a
    // dot.
    EXPECT_EQ(ledErrorMap(4, 3, {{1, 0, 1}, {3, 2, 0}}), ".*..\n....\n....\n");
    // The first entry of a place decides; a later one is not looked at.
    EXPECT_EQ(ledErrorMap(2, 1, {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}}), ".*\n");
    EXPECT_EQ(ledErrorMap(0, 0, {{0, 0, 1}}), "");
}

TEST(ResetStats, IsSixteenBytesWithTheFrameCounter)
{
    std::uint8_t packet[64];
    ASSERT_EQ(buildResetStats(packet, sizeof packet, 9, 1234), kResetStatsSize);
    const auto header = PacketHeader::parse(packet, kResetStatsSize);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->packetType(), PacketType::ResetStats);
    EXPECT_EQ(header->firstId, 9);
    EXPECT_EQ(header->lastId, 9);
    // The frame counter lies at byte 10, and two zero bytes at 14 complete the sixteen.
    EXPECT_EQ(wire::getU32(packet, 10), 1234u);
    EXPECT_EQ(wire::getU16(packet, 14), 0u);
    EXPECT_EQ(buildResetStats(packet, 15, 9, 1), 0u);
}

TEST(TileStatsTable, ColumnsAreRightAlignedAndLongValuesShiftTheRow)
{
    EXPECT_EQ(tileStatsTitleRow(), "       TNL  Vsync       Pkt  Incmpl   Drops   Short    Long  Phase    Min    Max OcLed"
                                   "     Chain    Uptime    Ttl-Up   Runtime   Ttl-Run Stack");
    TileStats stats;
    // Ten digits overflow the Vsync column: the value prints whole with no gap before it and
    // shifts the rest of the row right.
    stats.vsyncAvg = 4294967295u;
    stats.dropped = 3;
    stats.shortFrames = 4;
    stats.stackHeadroom = 12;
    const std::string row = tileStatsRow("A12345678", stats);
    EXPECT_EQ(row, "    A123456784294967295         0       0       3       4       0      0      0      0     0"
                   "         0         0         0         0         0    12");
}

} // namespace
