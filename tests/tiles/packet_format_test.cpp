/*
 * Tests the packet builders and reply parsers byte by byte. Each builder writes into a Slot
 * pre-filled with 0xAA and returns the number of bytes written, or 0 when the capacity is too
 * small. The tests check the exact bytes, that nothing past the packet changed, and that a refused
 * build left the buffer untouched. header, join and at assemble and slice the expected bytes, all
 * multi-byte fields being little-endian. The parsers are given buffers with stale bytes beyond the
 * stated length, to show that they read only within it.
 */
#include "tiles/packet_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace tavrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A send-ring slot that still holds an earlier packet's bytes.
struct Slot {
    std::uint8_t bytes[1600];
    Slot() { std::memset(bytes, 0xAA, sizeof bytes); }
    Bytes take(std::size_t n) const { return Bytes(bytes, bytes + n); }
};

Bytes header(std::uint16_t type, std::uint16_t firstId, std::uint16_t lastId)
{
    // magic EF BE, version 262 = 06 01
    return {0xEF, 0xBE, std::uint8_t(type), std::uint8_t(type >> 8), 0x06, 0x01,
            std::uint8_t(firstId), std::uint8_t(firstId >> 8), std::uint8_t(lastId), std::uint8_t(lastId >> 8)};
}

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes at(const Bytes& packet, std::size_t offset, std::size_t n)
{
    return Bytes(packet.begin() + offset, packet.begin() + offset + n);
}

} // namespace

TEST(PacketFormat, TypeNames)
{
    struct Case {
        std::uint16_t type;
        const char* name;
    };
    // Known types map to fixed names. Values in the gaps, such as 0, 15 or 0x880A, print as "id( n
    // )" with n in decimal, so 0x880A gives "id( 34826 )".
    const Case cases[] = {
        {1, "VSync"},
        {6, "Request Stat"},
        {12, "HeyYou"},
        {14, "SetTileIP"},
        {29, "writeMac"},
        {37, "readRegisterReply"},
        {55, "OcLedStatusReply"},
        {0x8800, "EnterBootloader"},
        {0x8808, "LaunchIap"},
        {0x8810, "calibrationResponse"},
        {0, "id( 0 )"},
        {15, "id( 15 )"},
        {24, "id( 24 )"},
        {38, "id( 38 )"},
        {47, "id( 47 )"},
        {56, "id( 56 )"},
        {0x87FF, "id( 34815 )"},
        {0x880A, "id( 34826 )"},
        {0x880F, "id( 34831 )"},
        {0x8811, "id( 34833 )"},
        {0xFFFF, "id( 65535 )"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(packetTypeName(c.type), c.name) << c.type;
    EXPECT_EQ(packetTypeName(PacketType::RequestStat), "Request Stat");
}

TEST(PacketFormat, HeaderParsing)
{
    const Bytes good = {0xEF, 0xBE, 0x0C, 0x00, 0x2C, 0xC1, 0x05, 0x00, 0xFF, 0xFF};
    const auto h = PacketHeader::parse(good.data(), good.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->packetType(), PacketType::HeyYou);
    EXPECT_EQ(h->version, 0xC12C);
    // The version word 0xC12C has its top two bits cleared to give firmware 0x012C.
    EXPECT_EQ(h->firmware(), 0x012C); // the top two bits are not firmware
    EXPECT_EQ(h->firstId, 5);
    EXPECT_EQ(h->lastId, 0xFFFF);

    // Parsing fails on 9 bytes, on a null pointer and on any other magic.
    EXPECT_FALSE(PacketHeader::parse(good.data(), 9));
    EXPECT_FALSE(PacketHeader::parse(nullptr, 10));
    Bytes otherMagic = good;
    otherMagic[0] = 0xEE; // 0xBEEE
    EXPECT_FALSE(PacketHeader::parse(otherMagic.data(), otherMagic.size()));
}

TEST(PacketFormat, FixedPointPutsIntegerHalfFirst)
{
    struct Case {
        double value;
        Bytes bytes;
    };
    // The value is scaled by 65536 and truncated toward zero, then written as two little-endian
    // halves with the integer half first. For example, 2.2 × 65536 = 144179.2 gives 0x00023333,
    // written 02 00 33 33, and −0.5 gives 0xFFFF8000, written FF FF 00 80. Out-of-range values
    // clamp to 0x7FFFFFFF, and NaN gives 0.
    const Case cases[] = {
        {2.2, {0x02, 0x00, 0x33, 0x33}}, // v = 144179
        {1.0, {0x01, 0x00, 0x00, 0x00}},
        {0.5, {0x00, 0x00, 0x00, 0x80}},
        {0.0, {0x00, 0x00, 0x00, 0x00}},
        {200.0, {0xC8, 0x00, 0x00, 0x00}},
        {-0.5, {0xFF, 0xFF, 0x00, 0x80}},         // v = -32768, truncated towards zero
        {-1.00001, {0xFF, 0xFF, 0x00, 0x00}},     // -65536.65 -> -65536
        {1e12, {0xFF, 0x7F, 0xFF, 0xFF}},         // clamped, never undefined
        {std::nan(""), {0x00, 0x00, 0x00, 0x00}}, // garbage in, zero out
    };
    for (const Case& c : cases) {
        std::uint8_t out[4];
        putFixed16(out, 0, c.value);
        EXPECT_EQ(Bytes(out, out + 4), c.bytes) << c.value;
    }
    EXPECT_EQ(toFixed16(2.2), 144179);
}

TEST(PacketFormat, VSyncLayout)
{
    VSyncPacket v;
    v.firstId = 3;
    v.lastId = 9;
    v.rateCode = 8;
    v.framesSent = 0x12345;
    v.hours = 23;
    v.minutes = 59;
    v.seconds = 58;
    v.microseconds = 999999; // 0x0F423F
    v.periodUs = 16666;      // 0x411A
    v.actualPeriodUs = 20000; // 0x4E20
    Slot slot;
    ASSERT_EQ(v.build(slot.bytes, sizeof slot.bytes), 28u);
    // After the header come the rate word, the frame counter (0x12345 keeps 0x2345), hours,
    // minutes and seconds as single bytes, and 999999 as three bytes. The two periods follow as
    // 32-bit words.
    const Bytes expected = join(header(1, 3, 9), {0x08, 0x00, 0x45, 0x23, 23, 59, 58, 0x3F, 0x42, 0x0F, 0x1A, 0x41,
                                                  0x00, 0x00, 0x20, 0x4E, 0x00, 0x00});
    EXPECT_EQ(slot.take(28), expected);
    EXPECT_EQ(slot.bytes[28], 0xAA) << "nothing written past the packet";
}

TEST(PacketFormat, VSyncFrameCounter)
{
    struct Case {
        std::uint64_t framesSent;
        Bytes wire;
    };
    // Only the low 16 bits are kept: 0x10F02 gives 0x0F02, and 2^32 gives 0. 0x0F01 is written as
    // 0x0F00 while 0x0F02 and 0xFFFF are kept as they are.
    const Case cases[] = {
        {0x0F01, {0x00, 0x0F}},  {0x0F02, {0x02, 0x0F}}, {0x0F00, {0x00, 0x0F}},
        {0x10F02, {0x02, 0x0F}}, {0xFFFF, {0xFF, 0xFF}}, {0x100000000ull, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        VSyncPacket v;
        v.framesSent = c.framesSent;
        Slot slot;
        ASSERT_EQ(v.build(slot.bytes, sizeof slot.bytes), 28u);
        EXPECT_EQ(slot.take(28)[12], c.wire[0]) << std::hex << c.framesSent;
        EXPECT_EQ(slot.take(28)[13], c.wire[1]) << std::hex << c.framesSent;
    }
}

TEST(PacketFormat, GammaLayoutWithDefaultScreenColours)
{
    GammaPacket g;
    g.gamma = 2.2;
    g.redGain = g.greenGain = g.blueGain = 1.0;
    g.brightnessTarget = 200;
    g.colourMode = 2;
    g.settingsRevision = 0x01020304;
    g.brightness = 1.0;
    g.contrast = 1.0;
    g.saturation = 0.5;
    g.luminanceBrightness = 0.0;
    Slot slot;
    ASSERT_EQ(g.build(slot.bytes, sizeof slot.bytes), 122u);
    const Bytes p = slot.take(122);
    const Bytes one = {0x01, 0x00, 0x00, 0x00};
    const Bytes zero4 = {0, 0, 0, 0};
    EXPECT_EQ(at(p, 0, 10), header(9, 1, 0xFFFF));
    EXPECT_EQ(at(p, 10, 4), (Bytes{0x02, 0x00, 0x33, 0x33}));
    EXPECT_EQ(at(p, 14, 4), one);
    EXPECT_EQ(at(p, 18, 4), one);
    EXPECT_EQ(at(p, 22, 4), one);
    EXPECT_EQ(at(p, 26, 4), (Bytes{0xC8, 0x00, 0x00, 0x00}));
    EXPECT_EQ(at(p, 30, 4), (Bytes{0x02, 0x00, 0x00, 0x00}));
    // This range stays zero even though the slot held 0xAA there, so the builder writes the whole
    // packet.
    EXPECT_EQ(at(p, 34, 32), Bytes(32, 0)) << "stale slot bytes cleared";
    EXPECT_EQ(at(p, 66, 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    // In a row-major 3×3 matrix, cells 0, 4 and 8 are the diagonal.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(at(p, 70 + 4 * i, 4), (i % 4 == 0) ? one : zero4) << "matrix cell " << i;
    EXPECT_EQ(at(p, 106, 4), one);
    EXPECT_EQ(at(p, 110, 4), one);
    // Saturation 0.5 is integer 0 and fraction 0x8000.
    EXPECT_EQ(at(p, 114, 4), (Bytes{0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(at(p, 118, 4), zero4);
}

TEST(PacketFormat, SmallControlPackets)
{
    const MacAddress mac{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    struct Case {
        const char* what;
        // Capture-less lambdas convert to this one function type. The MAC is used only by the
        // SetTileIP case.
        std::size_t (*build)(std::uint8_t*, std::size_t, const MacAddress&);
        Bytes expected;
    };
    const Case cases[] = {
        {"AnybodyThere presence",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) { return buildAnybodyThere(o, c, 0x00FF, 0, 0xFFFF); },
         join(header(11, 0, 0xFFFF), {0xFF, 0x00})},
        {"AnybodyThere status of one",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) { return buildAnybodyThere(o, c, 0, 7, 7); },
         join(header(11, 7, 7), {0x00, 0x00})},
        {"Request Stat",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             return buildTileRequest(o, c, PacketType::RequestStat, 0x0102);
         },
         join(header(6, 0x0102, 0x0102), {0x00, 0x00})},
        {"requestProof",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             return buildTileRequest(o, c, PacketType::requestProof, 4);
         },
         join(header(32, 4, 4), {0x00, 0x00})},
        {"Reset",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) { return buildTileRequest(o, c, PacketType::Reset, 4); },
         join(header(10, 4, 4), {0x00, 0x00})},
        {"EnterBootloader",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             return buildTileRequest(o, c, PacketType::EnterBootloader, 4);
         },
         join(header(0x8800, 4, 4), {0x00, 0x00})},
        {"LaunchIap",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             return buildTileRequest(o, c, PacketType::LaunchIap, 4);
         },
         join(header(0x8808, 4, 4), {0x00, 0x00})},
        {"proofSetStatus",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             return buildTileRequest(o, c, PacketType::proofSetStatus, 4, 0xBEAD);
         },
         join(header(34, 4, 4), {0xAD, 0xBE})},
        {"SetDebugStatus keeps only the selector's low byte",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) { return buildSetDebugStatus(o, c, 4, 0x1FF, 0x1234); },
         join(header(18, 4, 4), {0xFF, 0x00, 0x34, 0x12})},
        {"SetTileIP 10.1.2.3 id 7",
         [](std::uint8_t* o, std::size_t c, const MacAddress& m) { return buildSetTileIp(o, c, m, 0x0A010203, 7); },
         join(header(14, 0, 0xFFFF),
              {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03, 0x02, 0x01, 0x0A, 0, 0, 0, 0, 0x07, 0x00})},
        {"readRegister",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) { return buildReadRegister(o, c, 9, 0x40021000); },
         join(header(36, 9, 9), {0x00, 0x10, 0x02, 0x40})},
        {"EraseFlash",
         [](std::uint8_t* o, std::size_t c, const MacAddress&) {
             // The address, length and final word are each written little-endian, and two zero
             // bytes bring the body to 12 bytes.
             return buildEraseFlash(o, c, 9, 0x08004000, 0x1C000, 0xA5A5);
         },
         join(header(0x8802, 9, 9), {0x00, 0x40, 0x00, 0x08, 0x00, 0xC0, 0x01, 0x00, 0xA5, 0xA5, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        Slot slot;
        const std::size_t n = c.build(slot.bytes, sizeof slot.bytes, mac);
        ASSERT_EQ(n, c.expected.size()) << c.what;
        EXPECT_EQ(slot.take(n), c.expected) << c.what;
        EXPECT_EQ(slot.bytes[n], 0xAA) << c.what << ": nothing written past the packet";

        // A buffer one byte short is refused and left as it was.
        Slot small;
        // A capacity of n − 1 returns 0 and leaves byte 0 untouched, so the size check comes
        // before any write.
        EXPECT_EQ(c.build(small.bytes, n - 1, mac), 0u) << c.what;
        EXPECT_EQ(small.bytes[0], 0xAA) << c.what;
    }
}

TEST(PacketFormat, WriteTextIsZeroPaddedAndRefusesLongText)
{
    struct Case {
        PacketType type;
        std::string text;
        std::size_t size; // 0 = refused
    };
    // The body is a 32-byte text field, making 10 + 32 = 42 bytes. Exactly 32 characters fit
    // without a terminator, 33 are refused, and empty text gives 32 zero bytes.
    const Case cases[] = {
        {PacketType::WriteSerial, "SN-42", 42},
        {PacketType::WriteInventory, std::string(32, 'x'), 42},
        {PacketType::WriteSerial, std::string(33, 'x'), 0},
        {PacketType::WriteInventory, "", 42},
    };
    for (const Case& c : cases) {
        Slot slot;
        const std::size_t n = buildWriteText(slot.bytes, sizeof slot.bytes, c.type, 5, c.text);
        ASSERT_EQ(n, c.size) << c.text;
        if (n == 0) {
            EXPECT_EQ(slot.bytes[0], 0xAA);
            continue;
        }
        const Bytes p = slot.take(n);
        EXPECT_EQ(at(p, 0, 10), header(static_cast<std::uint16_t>(c.type), 5, 5));
        Bytes text(c.text.begin(), c.text.end());
        text.resize(32, 0);
        EXPECT_EQ(at(p, 10, 32), text) << "no terminator at 32 bytes, zero padding below";
        EXPECT_EQ(slot.bytes[42], 0xAA);
    }
}

TEST(PacketFormat, RepliesAreNotReadPastTheirLength)
{
    // A receive buffer that still holds the bytes of an earlier, longer datagram.
    std::uint8_t buffer[2048];
    std::memset(buffer, 0x5C, sizeof buffer);
    const Bytes reply = join(header(37, 9, 9), {1, 2, 3, 4, 5, 6, 7, 8});
    std::memcpy(buffer, reply.data(), reply.size());

    // A register value needs the 10-byte header plus 8 bytes, so 18 bytes. Any shorter length
    // gives no value, even though the stale 0x5C bytes lie in the buffer.
    const auto value = parseRegisterValue(buffer, 18);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, (RegisterValue{1, 2, 3, 4, 5, 6, 7, 8}));
    for (std::size_t length : {17, 14, 10, 3})
        EXPECT_FALSE(parseRegisterValue(buffer, length)) << length << " bytes hold no whole register";

    // Result word of a HeyYou and the erase confirmation.
    buffer[10] = 1;
    buffer[11] = 0;
    // The result word sits at 10 and needs 12 bytes. With 11 bytes the result reads as 0.
    EXPECT_EQ(parseReplyResult(buffer, 12), 1);
    EXPECT_EQ(parseReplyResult(buffer, 11), 0) << "half a result is no result";

    std::memset(buffer + 18, 0, 2);
    // The confirmation is the word at 18 and needs 20 bytes. A zero word, or a length that cuts
    // the word, is not a confirmation.
    EXPECT_FALSE(parseEraseConfirmed(buffer, 20));
    buffer[18] = 1;
    EXPECT_TRUE(parseEraseConfirmed(buffer, 20));
    EXPECT_FALSE(parseEraseConfirmed(buffer, 19)) << "a reply without the word is no confirmation";
}

TEST(PacketFormat, Ipv4FieldText)
{
    // The host-order value is printed most significant octet first.
    EXPECT_EQ(ipv4FieldToString(0x0A010203), "10.1.2.3");
    EXPECT_EQ(ipv4FieldToString(0), "0.0.0.0");
    EXPECT_EQ(ipv4FieldToString(0xFFFFFFFF), "255.255.255.255");
}
