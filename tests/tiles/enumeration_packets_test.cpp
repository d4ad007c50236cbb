// The enumeration's packets byte by byte, the SetTileIdReply read from a buffer that still holds
// an earlier datagram, and the address pool's bounds.
#include "tiles/enumeration.h"
#include "tiles/packet_format.h"
#include "tiles/wire_bytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace tavrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A send-ring slot that still holds an earlier packet's bytes.
struct Slot {
    // This is the 1600 bytes of a ring slot, filled with 0xAA so that any byte a builder fails to
    // write shows up as 0xAA.
    std::uint8_t bytes[1600];
    Slot() { std::memset(bytes, 0xAA, sizeof bytes); }
    Bytes take(std::size_t n) const { return Bytes(bytes, bytes + n); }
};

// Checks the 10-byte header every packet starts with: magic, type, version 262, and first and last
// id.
void expectHeader(const Bytes& p, std::uint16_t type, std::uint16_t firstId, std::uint16_t lastId)
{
    EXPECT_EQ(wire::getU16(p.data(), 0), 0xBEEF);
    EXPECT_EQ(wire::getU16(p.data(), 2), type);
    EXPECT_EQ(wire::getU16(p.data(), 4), 262);
    EXPECT_EQ(wire::getU16(p.data(), 6), firstId);
    EXPECT_EQ(wire::getU16(p.data(), 8), lastId);
}

std::uint32_t host(const char* dotted) { return ntohl(inet_addr(dotted)); }

} // namespace

TEST(EnumerationPackets, EnumerationCarriesModeWordAndPeriod)
{
    Slot slot;
    // The packet has 16 bytes, type 3 and ids 0 to 0xFFFF, followed by the words 7 and 100 and
    // then 15000 (0x3A98, written 98 3A). A capacity of 15, one byte short, is refused with 0.
    ASSERT_EQ(buildEnumeration(slot.bytes, sizeof slot.bytes, 7, 100, 15000), 16u);
    const Bytes p = slot.take(16);
    expectHeader(p, 3, 0, 0xFFFF);
    EXPECT_EQ(Bytes(p.begin() + 10, p.end()), (Bytes{7, 0, 100, 0, 0x98, 0x3A}));
    EXPECT_EQ(buildEnumeration(slot.bytes, 15, 0, 100, 3000), 0u);
}

TEST(EnumerationPackets, MacFilteringListsAtMost48StrandsAndLetsOneThrough)
{
    std::vector<MacAddress> macs(50);
    for (std::size_t i = 0; i < macs.size(); ++i)
        macs[i] = MacAddress{{0x02, 0x74, 0x77, 0x00, std::uint8_t(i >> 8), std::uint8_t(i)}};

    Slot slot;
    // Each entry is 8 bytes (a 6-byte MAC and a 16-bit flag) starting at offset 14. The size is
    // fixed at 398 = 14 + 48 × 8 whatever the count, and entries past the count are zeroed over
    // the slot's 0xAA.
    ASSERT_EQ(buildMacFiltering(slot.bytes, sizeof slot.bytes, macs.data(), 2, 1), 398u);
    Bytes p = slot.take(398);
    expectHeader(p, 25, 0, 0xFFFF);
    EXPECT_EQ(wire::getU32(p.data(), 10), 2u);
    EXPECT_EQ(MacAddress::fromBytes(p.data() + 14), macs[0]);
    EXPECT_EQ(wire::getU16(p.data(), 20), 1); // blocked
    EXPECT_EQ(MacAddress::fromBytes(p.data() + 22), macs[1]);
    EXPECT_EQ(wire::getU16(p.data(), 28), 0); // let through
    for (std::size_t i = 30; i < 398; ++i)
        ASSERT_EQ(p[i], 0) << "unused byte " << i;

    // Fifty MACs are cut to 48. The entry at index 47, at 14 + 8 × 47 = 390, is let through, and
    // index 46 is blocked.
    ASSERT_EQ(buildMacFiltering(slot.bytes, sizeof slot.bytes, macs.data(), macs.size(), 47), 398u);
    p = slot.take(398);
    EXPECT_EQ(wire::getU32(p.data(), 10), 48u);
    EXPECT_EQ(MacAddress::fromBytes(p.data() + 14 + 8 * 47), macs[47]);
    EXPECT_EQ(wire::getU16(p.data(), 20 + 8 * 47), 0);
    EXPECT_EQ(wire::getU16(p.data(), 20 + 8 * 46), 1);
}

TEST(EnumerationPackets, SetTileIdOffersIdAddressAndMask)
{
    Slot slot;
    ASSERT_EQ(buildSetTileId(slot.bytes, sizeof slot.bytes, 0, 5, host("10.1.2.3"), host("255.255.255.0")), 22u);
    const Bytes p = slot.take(22);
    expectHeader(p, 4, 0xFFFF, 0xFFFF);
    EXPECT_EQ(Bytes(p.begin() + 10, p.end()),
              (Bytes{0, 0, 5, 0, 0x03, 0x02, 0x01, 0x0A, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST(EnumerationPackets, SetTileIdReplyFieldsAndAShortReplyNeverReadsStaleBytes)
{
    // The device's receive buffer still holds a longer datagram behind the new one.
    std::uint8_t buffer[2048];
    std::memset(buffer, 0xAA, sizeof buffer);
    std::uint8_t* r = buffer;
    wire::putU16(r, 0, 0xBEEF);
    wire::putU16(r, 2, 5);
    wire::putU16(r, 6, 12);
    wire::putU16(r, 10, 1);
    wire::putU16(r, 12, 2);
    wire::putU16(r, 18, 0x3F);
    // Sixteen bytes fill offsets 22 to 37 with no terminator, and the 0xAA filling continues
    // behind them.
    std::memcpy(r + 22, "MODEL-16-LONGNAMEX", 16); // no terminator within the field
    wire::putU16(r, 38, 11);
    wire::putU16(r, 40, 20);
    wire::putU32(r, 42, host("10.77.0.12"));
    wire::putU16(r, 46, 0x1234);
    const std::uint8_t mac[6] = {2, 0x74, 0x77, 1, 0, 3};
    std::memcpy(r + 48, mac, 6);
    wire::putU32(r, 62, 0x20000001);
    wire::putU32(r, 66, 0x4C454442);
    wire::putU32(r, 70, 7);

    // The length 74 covers every field, ending with the three uid words at 62, 66 and 70.
    SetTileIdReply reply = SetTileIdReply::parse(r, 74);
    EXPECT_EQ(reply.firstId, 12);
    EXPECT_EQ(reply.result, 1);
    EXPECT_EQ(reply.link, 2);
    EXPECT_EQ(reply.supportedFormats, 0x3F);
    EXPECT_EQ(reply.model, "MODEL-16-LONGNA"); // byte 37 is taken as 0
    EXPECT_EQ(reply.horizontalNeighbour, 11);
    EXPECT_EQ(reply.verticalNeighbour, 20);
    EXPECT_EQ(reply.address, host("10.77.0.12"));
    EXPECT_EQ(reply.firmware, 0x1234);
    EXPECT_EQ(reply.mac, MacAddress::fromBytes(mac));
    EXPECT_EQ(reply.ledBoardUid, (BoardUid{0x20000001, 0x4C454442, 7}));

    // 70 bytes: the uid's last word is missing and reads as 0, not as the 0xAA behind it.
    reply = SetTileIdReply::parse(r, 70);
    EXPECT_EQ(reply.ledBoardUid, (BoardUid{0x20000001, 0x4C454442, 0}));
    // The neighbour at 40 and everything after it lie beyond 40 bytes and read as zero, while the
    // horizontal neighbour at 38 still lies within.
    reply = SetTileIdReply::parse(r, 40);
    EXPECT_EQ(reply.verticalNeighbour, 0);
    EXPECT_EQ(reply.address, 0u);
    EXPECT_TRUE(reply.mac.isZero());
    EXPECT_TRUE(reply.ledBoardUid.isZero());
}

TEST(AddressPool, StaysInsideTheSubnetAndSkipsTheAdaptersOwnAddress)
{
    struct Case {
        const char* what;
        const char* ip;
        const char* mask;
        std::uint32_t minOctet, maxOctet;
        std::vector<const char*> handedOut; // then the pool is used up
    };
    const Case cases[] = {
        {"own address skipped", "10.0.0.11", "255.255.255.0", 10, 12, {"10.0.0.10", "10.0.0.12"}},
        {"own address first", "10.0.0.11", "255.255.255.0", 11, 12, {"10.0.0.12"}},
        {"one address", "10.0.0.1", "255.255.255.0", 20, 20, {"10.0.0.20"}},
        {"never the broadcast", "10.0.0.1", "255.255.255.0", 253, 300, {"10.0.0.253", "10.0.0.254"}},
        {"never the network", "10.0.0.1", "255.255.255.0", 0, 3, {"10.0.0.2", "10.0.0.3"}},
        {"small sub-net", "10.0.0.17", "255.255.255.240", 10, 254, {"10.0.0.26", "10.0.0.27", "10.0.0.28",
                                                                     "10.0.0.29", "10.0.0.30"}},
        {"empty range", "10.0.0.1", "255.255.255.0", 30, 20, {}},
        {"/31 has no host address", "10.0.0.0", "255.255.255.254", 0, 254, {}},
        {"top of the address space", "255.255.255.1", "255.255.255.0", 250, 400,
         {"255.255.255.250", "255.255.255.251", "255.255.255.252", "255.255.255.253", "255.255.255.254"}},
    };
    for (const Case& c : cases) {
        AddressPool pool(host(c.ip), host(c.mask), c.minOctet, c.maxOctet);
        std::vector<std::uint32_t> out;
        // next() is read twice per turn and advance() moves on. The 300-step cap bounds the loop
        // if a pool never runs out.
        for (int i = 0; i < 300 && pool.next(); ++i) {
            out.push_back(*pool.next());
            pool.advance();
        }
        std::vector<std::uint32_t> expected;
        for (const char* a : c.handedOut)
            expected.push_back(host(a));
        EXPECT_EQ(out, expected) << c.what;
        pool.advance(); // stays used up
        EXPECT_FALSE(pool.next()) << c.what;
    }
}
