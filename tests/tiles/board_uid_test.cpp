/*
 * Tests the value types BoardUid and MacAddress. They cover text and hex forms, conversion to and
 * from 12 wire bytes, the folded MAC, and ordering and zero checks.
 */
#include "tiles/board_uid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace tavrel;

TEST(BoardUid, TextForms)
{
    struct Case {
        BoardUid uid;
        const char* text;
        const char* hex;
    };
    // toString prints three eight-digit upper-case words separated by commas. toHexString joins
    // the same 24 digits behind a single 0x, and lower-case input such as 0xdeadbeef prints upper
    // case.
    const Case cases[] = {
        {{0, 0, 0}, "0x00000000, 0x00000000, 0x00000000", "0x000000000000000000000000"},
        {{0xABCD, 0x12345678, 1}, "0x0000ABCD, 0x12345678, 0x00000001", "0x0000ABCD1234567800000001"},
        {{0xFFFFFFFF, 0x80000000, 0xdeadbeef}, "0xFFFFFFFF, 0x80000000, 0xDEADBEEF", "0xFFFFFFFF80000000DEADBEEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.uid.toString(), c.text);
        EXPECT_EQ(c.uid.toHexString(), c.hex);
    }
}

TEST(BoardUid, WireBytesAreThreeLittleEndianWords)
{
    const std::uint8_t wire[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Each word is built from four bytes, least significant first: bytes 1, 2, 3, 4 give
    // 0x04030201. toBytes reverses this exactly.
    const BoardUid uid = BoardUid::fromBytes(wire);
    EXPECT_EQ(uid.w0, 0x04030201u);
    EXPECT_EQ(uid.w1, 0x08070605u);
    EXPECT_EQ(uid.w2, 0x0C0B0A09u);
    std::uint8_t back[12] = {};
    uid.toBytes(back);
    EXPECT_EQ(0, std::memcmp(back, wire, 12));
}

TEST(BoardUid, OldMacFoldsTheTwelveBytes)
{
    const std::uint8_t wire[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const MacAddress mac = BoardUid::fromBytes(wire).oldMac();
    const MacAddress expected{{0x06, 0x0A, 0x0A, 0x0E, 0x0E, 0x0A}};
    EXPECT_EQ(mac, expected);
    EXPECT_TRUE(BoardUid{}.oldMac().isZero());
}

TEST(BoardUid, OrderingIsByWordAndUnsigned)
{
    struct Case {
        BoardUid a, b;
    };
    // a < b in every row
    const Case cases[] = {
        {{0, 0, 1}, {0, 0, 2}},
        {{0x7FFFFFFF, 0, 0}, {0x80000000, 0, 0}},
        {{0, 0x7FFFFFFF, 9}, {0, 0x80000000, 0}},
        {{0, 0, 0x7FFFFFFF}, {0, 0, 0xFFFFFFFF}},
        {{1, 0xFFFFFFFF, 0xFFFFFFFF}, {2, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.a < c.b) << c.a.toString() << " < " << c.b.toString();
        EXPECT_FALSE(c.b < c.a);
        EXPECT_NE(c.a, c.b);
    }
    EXPECT_EQ((BoardUid{1, 2, 3}), (BoardUid{1, 2, 3}));

    // Uids that differ only in the last word are distinct keys.
    std::map<BoardUid, int> keys;
    keys[{5, 6, 7}] = 1;
    keys[{5, 6, 8}] = 2;
    // The map relies on operator< to tell these keys apart.
    EXPECT_EQ(keys.size(), 2u);
}

TEST(MacAddress, TextIsLowerCaseColonSeparated)
{
    struct Case {
        MacAddress mac;
        const char* text;
    };
    const Case cases[] = {
        {{{0, 0, 0, 0, 0, 0}}, "00:00:00:00:00:00"},
        {{{0xAB, 0xCD, 0xEF, 0x01, 0x02, 0xFF}}, "ab:cd:ef:01:02:ff"},
    };
    // Bytes print as two lower-case hex digits joined by colons, with leading zeros kept.
    for (const Case& c : cases)
        EXPECT_EQ(c.mac.toString(), c.text);
}

TEST(MacAddress, OrderingAndZero)
{
    const MacAddress low{{0x7F, 0, 0, 0, 0, 0}};
    const MacAddress high{{0x80, 0, 0, 0, 0, 0}};
    // Bytes compare unsigned, so a first byte of 0x80 sorts above 0x7F.
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(MacAddress{}.isZero());
    EXPECT_FALSE(low.isZero());
}
