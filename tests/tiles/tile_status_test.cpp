/*
 * Checks how TileStatus and TileStats read the record after a datagram's 10-byte header, write it
 * back as bytes and turn into JSON for clients. Test datagrams are built by hand, little-endian,
 * at fixed record offsets, so the reader is checked against a layout of the test's own. The tests
 * cover firmware rules that zero or leave out fields, and datagrams cut short in a buffer that
 * still holds older bytes. They also cover texts that are not valid UTF-8 and a list of strings
 * written as JSON.
 */
#include "tiles/tile_status.h"

#include <QStringList>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

// A datagram laid out by hand at the record offsets (+10 for the header), independent of the
// offset constants of the code under test.
struct Datagram {
    std::vector<std::uint8_t> bytes;

    // The header comes before the record, so it is written at offsets -10 to -1: a fixed first
    // word, the type, the version and two words that are both 5. The body starts all zero, so any
    // field not written reads as zero.
    Datagram(std::uint16_t type, std::uint16_t version, std::size_t bodySize) : bytes(10 + bodySize, 0)
    {
        put16(-10 + 0, 0xBEEF);
        put16(-10 + 2, type);
        put16(-10 + 4, version);
        put16(-10 + 6, 5);
        put16(-10 + 8, 5);
    }
    // Offsets are record offsets.
    void put8(int offset, std::uint8_t v) { bytes.at(10 + offset) = v; }
    // Low byte first: put16(0, 0x0102) stores 02 then 01. put32 likewise stores its low half
    // first.
    void put16(int offset, std::uint16_t v)
    {
        put8(offset, std::uint8_t(v));
        put8(offset + 1, std::uint8_t(v >> 8));
    }
    void put32(int offset, std::uint32_t v)
    {
        put16(offset, std::uint16_t(v));
        put16(offset + 2, std::uint16_t(v >> 16));
    }
    // Unlike put8, which goes through at() and throws std::out_of_range past the end, this copies
    // without a bounds check. It adds no terminator; the zeroed body ends shorter texts.
    void putText(int offset, const std::string& text) { std::memcpy(bytes.data() + 10 + offset, text.data(), text.size()); }
    void putUid(int offset, std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        put32(offset, a);
        put32(offset + 4, b);
        put32(offset + 8, c);
    }
};

// A full 220-byte type-12 record with a distinct value in every field, so a field read from the
// wrong offset shows. Offset 36 repeats the version's low 14 bits as the record's firmware.
Datagram heyYou(std::uint16_t version)
{
    Datagram d(12, version, 220);
    d.put16(0, 1);
    d.put16(2, 3);
    d.put16(4, 64);
    d.put16(6, 32);
    d.put16(8, 0x0013);
    d.put16(10, 4);
    d.putText(12, "T64-P3");
    d.put16(28, 6);
    d.put16(30, 21);
    d.put32(32, 0x0A4D0005); // 10.77.0.5
    d.put16(36, version & 0x3FFF);
    for (int i = 0; i < 6; ++i)
        d.put8(38 + i, std::uint8_t(0x02 + i * 0x11));
    d.put32(44, 0xFFFFFFFF); // -1
    d.put32(48, 0x0A4D0006);
    d.put32(52, std::uint32_t(-12));
    d.putUid(56, 0x11, 0x22, 0x80000033);
    d.put32(68, 3300);
    d.put16(72, 515);
    d.put32(74, 41);
    d.putUid(78, 0xA1, 0xA2, 0xA3);
    d.put32(90, 5000);
    d.putText(94, "SN0001");
    d.put16(126, 2210);
    d.put16(128, 45);
    d.putText(130, "rack 3");
    d.put16(162, 800);
    d.put32(164, 0xCAFEF00D);
    d.put16(168, 190);
    d.put8(170, 1);
    d.put8(171, 2);
    // The LED-board uid list holds four 12-byte entries at 172, 184, 196 and 208. The first entry
    // repeats ledBoardUid.
    d.putUid(172, 0xA1, 0xA2, 0xA3);
    d.putUid(196, 0xB1, 0xB2, 0xB3); // the third entry; second and fourth stay zero
    return d;
}

// Writes compact JSON with no spaces, so tests can compare exact text.
std::string toJson(const TileStatus& status)
{
    rapidjson::Document doc;
    rapidjson::Value v = tileInfoToJson(status, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    v.Accept(writer);
    return out.GetString();
}

} // namespace

TEST(TileStatus, NewRecordsAreZero)
{
    // The buffers are first filled with 0xAA, so any byte toBytes leaves unwritten shows as
    // nonzero. A default TileStatus must write 220 zero bytes and a default TileStats 114.
    std::uint8_t bytes[220];
    std::memset(bytes, 0xAA, sizeof bytes);
    TileStatus{}.toBytes(bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 220), std::vector<std::uint8_t>(220, 0));
    std::uint8_t stats[114];
    std::memset(stats, 0xAA, sizeof stats);
    TileStats{}.toBytes(stats);
    EXPECT_EQ(std::vector<std::uint8_t>(stats, stats + 114), std::vector<std::uint8_t>(114, 0));
}

TEST(TileStatus, HeyYouFieldsLandAtTheirOffsets)
{
    const Datagram d = heyYou(1100);
    const TileStatus s = TileStatus::fromHeyYou(d.bytes.data(), d.bytes.size());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.link, 3);
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 32);
    EXPECT_EQ(s.supportedFormats, 0x13);
    EXPECT_EQ(s.preferredFormat, 4);
    EXPECT_EQ(s.nameText(), "T64-P3");
    EXPECT_EQ(s.horizontalNeighbour, 6);
    EXPECT_EQ(s.verticalNeighbour, 21);
    EXPECT_EQ(s.ip, 0x0A4D0005u);
    EXPECT_EQ(s.firmware, 1100);
    EXPECT_EQ(s.mac.toString(), "02:13:24:35:46:57");
    EXPECT_EQ(s.horizontalIp, -1);
    EXPECT_EQ(s.verticalIp, 0x0A4D0006);
    EXPECT_EQ(s.localBoardTemp, -12);
    EXPECT_EQ(s.localBoardUid, (BoardUid{0x11, 0x22, 0x80000033}));
    EXPECT_EQ(s.localBoardVref, 3300);
    EXPECT_EQ(s.ledBoardFirmware, 515);
    EXPECT_EQ(s.ledBoardTemp, 41);
    EXPECT_EQ(s.ledBoardUid, (BoardUid{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(s.ledBoardVdda, 5000);
    EXPECT_EQ(s.serialText(), "SN0001");
    EXPECT_EQ(s.hts221Temp, 2210);
    EXPECT_EQ(s.hts221Humidity, 45);
    EXPECT_EQ(s.inventoryText(), "rack 3");
    EXPECT_EQ(s.popThreshold, 800);
    // Reserved bytes are kept raw in arrival order; 0xCAFEF00D was written low byte first.
    EXPECT_EQ(s.reserved, (std::array<std::uint8_t, 4>{0x0D, 0xF0, 0xFE, 0xCA}));
    EXPECT_EQ(s.factory, 190);
    EXPECT_EQ(s.pllLockStatus, 1);
    EXPECT_EQ(s.gclkLockStatus, 2);
    EXPECT_EQ(s.ledBoardUids[0], (BoardUid{0xA1, 0xA2, 0xA3}));
    EXPECT_TRUE(s.ledBoardUids[1].isZero());
    EXPECT_EQ(s.ledBoardUids[2], (BoardUid{0xB1, 0xB2, 0xB3}));
    EXPECT_TRUE(s.ledBoardUids[3].isZero());

    // Written back, the record is the received body byte for byte.
    std::uint8_t back[220];
    // The round trip only matches if toBytes writes every byte, including the reserved ones and
    // the zero uid entries.
    s.toBytes(back);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 220), std::vector<std::uint8_t>(d.bytes.begin() + 10, d.bytes.end()));
}

TEST(TileStatus, FirmwareRuleZeroesFieldsOlderFirmwareDoesNotFill)
{
    struct Case {
        std::uint16_t version;
        bool hts221, reserved, factory; // kept?
    };
    // From the cases: below firmware 110 the hts221 pair at 126–129 is zeroed, below 226 the
    // reserved bytes at 164–167, and below 247 the factory word at 168–169. The top two version
    // bits are masked off, so 0xC000|100 counts as firmware 100.
    const Case cases[] = {
        {100, false, false, false},
        {109, false, false, false},
        {110, true, false, false},
        {225, true, false, false},
        {226, true, true, false},
        {240, true, true, false},
        {246, true, true, false},
        {247, true, true, true},
        {0xC000 | 100, false, false, false}, // only the low 14 bits are the firmware
        {0x4000 | 247, true, true, true},
    };
    for (const Case& c : cases) {
        const Datagram d = heyYou(c.version);
        const TileStatus s = TileStatus::fromHeyYou(d.bytes.data(), d.bytes.size());
        std::uint8_t r[220];
        s.toBytes(r);
        // kept compares the written-back record with the body as sent, and zero requires all n
        // bytes to be zero. The three ranges in the last check cover every byte outside the three
        // rule fields.
        auto kept = [&](int offset, int n) {
            return std::memcmp(r + offset, d.bytes.data() + 10 + offset, n) == 0;
        };
        auto zero = [&](int offset, int n) { return std::vector<std::uint8_t>(r + offset, r + offset + n) == std::vector<std::uint8_t>(n, 0); };
        SCOPED_TRACE(c.version);
        EXPECT_TRUE(c.hts221 ? kept(126, 4) : zero(126, 4));
        EXPECT_TRUE(c.reserved ? kept(164, 4) : zero(164, 4));
        EXPECT_TRUE(c.factory ? kept(168, 2) : zero(168, 2));
        EXPECT_TRUE(kept(0, 126) && kept(130, 34) && kept(170, 50)) << "no other field is touched";
    }
}

TEST(TileStatus, ShortHeyYouLeavesMissingFieldsZero)
{
    // The receive buffer still holds a longer datagram from an earlier tile.
    const Datagram old = heyYou(1100);
    // Copying the 230-byte old datagram into a buffer of 0x77 leaves stale bytes past the new
    // 40-byte body, and the reader must not take them.
    std::vector<std::uint8_t> buffer(2048, 0x77);
    std::memcpy(buffer.data(), old.bytes.data(), old.bytes.size());
    Datagram fresh(12, 300, 40);
    fresh.put16(0, 1);
    fresh.put16(4, 16);
    fresh.put32(32, 0x0A4D0009);
    fresh.put16(36, 300);
    fresh.put8(38, 0x42); // the MAC starts at 38 and is cut after two bytes: it did not arrive
    std::memcpy(buffer.data(), fresh.bytes.data(), fresh.bytes.size());

    // The length passed is 50: the 10-byte header plus the 40-byte body. Only two of the MAC's six
    // bytes lie inside, and the whole field reads zero rather than being partly filled.
    const TileStatus s = TileStatus::fromHeyYou(buffer.data(), fresh.bytes.size());
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.width, 16);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.ip, 0x0A4D0009u);
    EXPECT_EQ(s.firmware, 300);
    EXPECT_TRUE(s.mac.isZero());
    EXPECT_TRUE(s.localBoardUid.isZero());
    EXPECT_TRUE(s.ledBoardUid.isZero());
    EXPECT_EQ(s.serialText(), "");
    EXPECT_EQ(s.hts221Humidity, 0);
    EXPECT_EQ(s.pllLockStatus, 0);
    for (const BoardUid& uid : s.ledBoardUids)
        EXPECT_TRUE(uid.isZero());

    struct Case {
        std::size_t length;
    };
    // At 10 or fewer bytes there is only a header. At 11 there is one body byte, less than the
    // 2-byte result field, so result still reads 0.
    for (const Case c : {Case{0}, Case{9}, Case{10}, Case{11}}) {
        const TileStatus none = TileStatus::fromHeyYou(buffer.data(), c.length);
        EXPECT_EQ(none.result, 0) << c.length;
        EXPECT_EQ(none.width, 0) << c.length;
    }
    // A null buffer gives an empty record even when the length claims a full datagram.
    EXPECT_EQ(TileStatus::fromHeyYou(nullptr, 230).result, 0);
}

TEST(TileStats, StatsFieldsAndShortReplies)
{
    // A type-7 body of 114 bytes: 19 32-bit words at 0–75 and single bytes at 76 and 77. Then come
    // three 12-byte switch entries at 78, 90 and 102, each laid out as 32, 16, 32 and 16 bits.
    Datagram d(7, 515, 114);
    // Each word is base plus its index, so a shifted or byte-swapped read gives a different value.
    const std::uint32_t base = 0x01000000;
    for (int i = 0; i < 19; ++i)
        d.put32(i * 4, base + std::uint32_t(i));
    d.put8(76, 7);
    d.put8(77, 8);
    for (int k = 0; k < 3; ++k) {
        const int o = 78 + 12 * k;
        d.put32(o, 0x1000u + k);
        d.put16(o + 4, std::uint16_t(0x20 + k));
        d.put32(o + 6, 0x3000u + k);
        d.put16(o + 10, std::uint16_t(0x40 + k));
    }

    const TileStats s = TileStats::fromStats(d.bytes.data(), d.bytes.size());
    // On the wire vsyncMin precedes vsyncAvg, which differs from the column order of the
    // statistics log line.
    const std::uint32_t words[] = {s.vsyncCount, s.packetCount, s.dropped,      s.incomplete, s.shortFrames,
                                   s.longFrames, s.vsyncMin,    s.vsyncAvg,     s.vsyncMax,   s.phaseMin,
                                   s.phaseAvg,   s.phaseMax,    s.ocLed,        s.driverChain, s.uptime,
                                   s.totalUptime, s.runtime,    s.totalRuntime, s.stackHeadroom};
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(words[i], base + std::uint32_t(i)) << "word " << i;
    EXPECT_EQ(s.pllUnlockedCount, 7);
    EXPECT_EQ(s.gclkUnlockedCount, 8);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.tileSwitches[k].txMulticast, 0x1000u + k);
        EXPECT_EQ(s.tileSwitches[k].txDropped, 0x20 + k);
        EXPECT_EQ(s.tileSwitches[k].rxMulticast, 0x3000u + k);
        EXPECT_EQ(s.tileSwitches[k].rxDropped, 0x40 + k);
    }
    std::uint8_t back[114];
    s.toBytes(back);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + 114), std::vector<std::uint8_t>(d.bytes.begin() + 10, d.bytes.end()));

    // Cut after the first switch: the two others must not come from the buffer's old bytes.
    const TileStats cut = TileStats::fromStats(d.bytes.data(), 10 + 78 + 12);
    EXPECT_EQ(cut.tileSwitches[0].rxDropped, 0x40);
    EXPECT_EQ(cut.tileSwitches[1].txMulticast, 0u);
    EXPECT_EQ(cut.tileSwitches[2].rxDropped, 0);
    EXPECT_EQ(TileStats::fromStats(d.bytes.data(), 10).vsyncCount, 0u);
}

TEST(TileStatusJson, MembersInOrder)
{
    TileStatus s;
    s.result = 1;
    s.width = 64;
    s.height = 32;
    std::memcpy(s.name.data(), "AB", 2);
    s.ip = 0x0A4D0005;
    s.firmware = 176;
    s.factory = 3;
    s.mac = MacAddress{{0x02, 0xAB, 0, 0, 0, 0x0F}};
    s.horizontalIp = -1;
    s.localBoardTemp = -5;
    s.localBoardUid = {1, 2, 0x80000003};
    s.ledBoardFirmware = 9;
    std::memcpy(s.serial.data(), "SN", 2);
    s.inventory[0] = 'x';
    s.popThreshold = 5;
    // ip prints most significant byte first, mac as lowercase hex, and uid words unsigned
    // (0x80000003 is 2147483651). ledBoardUid was left zero yet shows the local uid, so a zero
    // LED-board uid is replaced by the local one. Firmware 176 with humidity 0 adds no optional
    // member.
    EXPECT_EQ(toJson(s),
              R"({"result":1,"link":0,"width":64,"height":32,"supportedFormats":0,"preferredFormat":0,"name":"AB",)"
              R"("horizontalNeighbour":0,"verticalNeighbour":0,"ip":"10.77.0.5","firmware":176,"factory":3,)"
              R"("mac":"02:ab:00:00:00:0f","horizontalNeighbourIpAddress":-1,"verticalNeighbourIpAddress":0,)"
              R"("localBoardTemp":-5,"localBoardUid":[1,2,2147483651],"localBoardVrefMV":0,"ledBoardFirmware":9,)"
              R"("ledBoardTemp":0,"ledBoardUid":[1,2,2147483651],"ledBoardVdda":0,"serial":"SN"})");
}

TEST(TileStatusJson, OptionalMembersByFirmwareAndHumidity)
{
    const Datagram d = heyYou(1100);
    const TileStatus full = TileStatus::fromHeyYou(d.bytes.data(), d.bytes.size());

    struct Case {
        std::uint16_t firmware;
        std::uint16_t humidity;
        const char* tail; // everything after "serial"
    };
    // From the cases: the hts221 pair appears only when humidity is nonzero, and inventory with
    // popThreshold from firmware 177. The lock bytes appear at 336 but not at 200. ledBoardUids
    // appears from 1024 without the all-zero entries: 0xA1–0xA3 print as 161–163.
    const Case cases[] = {
        {176, 0, R"("serial":"SN0001"})"},
        {176, 45, R"("serial":"SN0001","hts221Humidity":45,"hts221Temp":2210})"},
        {177, 0, R"("serial":"SN0001","inventory":"rack 3","popThreshold":800})"},
        {200, 45, R"("serial":"SN0001","hts221Humidity":45,"hts221Temp":2210,"inventory":"rack 3","popThreshold":800})"},
        {336, 0, R"("serial":"SN0001","inventory":"rack 3","popThreshold":800,"pllLock":1,"gclkLock":2})"},
        {1023, 0, R"("serial":"SN0001","inventory":"rack 3","popThreshold":800,"pllLock":1,"gclkLock":2})"},
        {1024, 0,
         R"("serial":"SN0001","inventory":"rack 3","popThreshold":800,"pllLock":1,"gclkLock":2,)"
         R"("ledBoardUids":[[161,162,163],[177,178,179]]})"},
    };
    for (const Case& c : cases) {
        TileStatus s = full;
        s.firmware = c.firmware;
        s.hts221Humidity = c.humidity;
        const std::string json = toJson(s);
        const std::string tail = c.tail;
        ASSERT_GE(json.size(), tail.size());
        EXPECT_EQ(json.substr(json.find("\"serial\"")), tail) << c.firmware;
    }

    TileStatus none = full;
    none.firmware = 1024;
    none.ledBoardUids = {};
    // With every entry zero the member is still written, as an empty array.
    EXPECT_NE(toJson(none).find(R"("ledBoardUids":[])"), std::string::npos);
}

TEST(TileStatusJson, TextFieldsStopAtTheirEnd)
{
    TileStatus s;
    s.firmware = 200;
    // Each text fills its whole field, 16, 32 and 32 bytes, with no terminator, so the JSON text
    // must stop at the field's end. Firmware 200 makes inventory appear.
    std::memset(s.name.data(), 'N', 16);      // no terminator inside the record
    std::memset(s.serial.data(), 'S', 32);
    std::memset(s.inventory.data(), 'I', 32);
    s.ledBoardUid = {7, 8, 9};
    const std::string json = toJson(s);
    EXPECT_NE(json.find("\"name\":\"" + std::string(16, 'N') + "\","), std::string::npos);
    EXPECT_NE(json.find("\"serial\":\"" + std::string(32, 'S') + "\","), std::string::npos);
    EXPECT_NE(json.find("\"inventory\":\"" + std::string(32, 'I') + "\","), std::string::npos);
    EXPECT_NE(json.find(R"("ledBoardUid":[7,8,9])"), std::string::npos) << "a real LED-board uid is kept";
}

TEST(TileStatusJson, TextFromTheTileReachesClientsAsValidUtf8)
{
    Datagram d = heyYou(300);
    d.putText(12, std::string("Tile\xFF\xFE\0", 7));              // name: bytes that are no UTF-8
    d.putText(94, std::string("SN\xC3-\xC3\xA9\0", 8));          // serial: a cut-off sequence, then "é"
    d.putText(130, std::string("\xED\xA0\x80rack\0", 8));         // inventory: an encoded surrogate
    const TileStatus status = TileStatus::fromHeyYou(d.bytes.data(), d.bytes.size());
    const std::string json = toJson(status);
    rapidjson::Document parsed;
    // kParseValidateEncodingFlag makes the parse fail on any invalid UTF-8 in the output.
    parsed.Parse<rapidjson::kParseValidateEncodingFlag>(json.c_str());
    ASSERT_FALSE(parsed.HasParseError()) << json;
    // Each bad byte becomes one U+FFFD: FF and FE give two replacements. The lone C3 before '-'
    // gives one, while the valid é after it is kept. The three bytes of the encoded surrogate give
    // three.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(parsed["name"].GetString(), "Tile" + r + r);
    EXPECT_EQ(parsed["serial"].GetString(), "SN" + r + "-\xC3\xA9");
    EXPECT_EQ(parsed["inventory"].GetString(), r + r + r + "rack");
    // Scripts still see the bytes the tile sent.
    EXPECT_EQ(status.nameText(), "Tile\xFF\xFE");
}

TEST(StringListJson, KeepsOrderAndUtf8)
{
    rapidjson::Document doc;
    const QStringList list = {QStringLiteral("Display 1"), QString::fromUtf8("Caméra ü"), QString()};
    rapidjson::Value v = stringListToJson(list, doc.GetAllocator());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    v.Accept(writer);
    // A null QString is written as an empty string, and order is kept. An empty list gives an
    // empty array.
    EXPECT_EQ(std::string(out.GetString()), std::string("[\"Display 1\",\"Caméra ü\",\"\"]"));
    EXPECT_TRUE(stringListToJson(QStringList(), doc.GetAllocator()).Empty());
}
