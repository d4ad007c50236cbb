/*
 * Tests the JSON reading and writing of adapter records in three forms: the current camelCase
 * record written by adapterToJson and read by adapterFromJson, the array form that replaces a
 * registry's whole adapter list, and the old format whose entries also build screens and sections
 * in the global ScreenList. Each test parses literal JSON through the parse helper and checks
 * fields after reading: clamping, key precedence, keys that are written but never read, and how
 * much of a record survives a bad value. HubRecorder collects the warnings a reader logs. The
 * old-array test runs under a ScreenListGuard because it fills the global ScreenList.
 */
#include "tiles/adapter_record.h"

#include "engine/wall/legacy_adapter_record.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/screen_list_guard.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include "tests/support/json_helpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

using namespace tavrel;
using tavrel::test::parse;
using tavrel::test::keysOf;
using tavrel::test::HubRecorder;
using tavrel::test::ScreenListGuard;

namespace {

// Starts from a default Adapter, so any key missing from the text shows the default, such as
// minOctet 10 and maxOctet 254 in the ReadRules cases.
std::shared_ptr<Adapter> readAdapter(const std::string& text)
{
    auto adapter = std::make_shared<Adapter>();
    adapterFromJson(*adapter, parse(text));
    return adapter;
}

} // namespace

TEST(AdapterRecord, WritesKeysInOrderAndReadsThemBack)
{
    Adapter a;
    a.ip = inet_addr("10.0.0.1");
    a.gateway = inet_addr("10.0.0.254");
    a.mask = inet_addr("255.255.255.0");
    a.autoEnumerate = true;
    a.sendVsync = false;
    a.description = "Intel NIC";
    a.deviceName = "enp3s0";
    a.useDhcp = false;
    a.useStrands = true;
    a.minOctet = 20;
    a.maxOctet = 200;
    a.flowControl = 2;
    a.flowAmount = 33;
    a.autoFlowAmount = 77; // not written: the record carries currentFlowAmount
    a.currentFlowAmount = 3;
    a.missing = 2;

    JsonAllocator allocator;
    const rapidjson::Value json = adapterToJson(a, allocator);
    // The list fixes the written order. "name" carries the description and "uid" the device name,
    // as the read-back below shows, and "proxy" and "gateway" are written even though gateway is
    // never read.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"ip", "gateway", "mask", "proxy", "autoEnumerate", "sendVsync",
                                                      "name", "uid", "friendlyName", "useDhcp", "useStrands",
                                                      "minOctet", "maxOctet", "flowControl", "flowAmount",
                                                      "autoFlowAmount", "missing"}));
    EXPECT_STREQ(json["ip"].GetString(), "10.0.0.1");
    EXPECT_STREQ(json["proxy"].GetString(), "0.0.0.0");
    EXPECT_STREQ(json["friendlyName"].GetString(), "Intel NIC"); // description while it has none
    EXPECT_TRUE(json["minOctet"].IsUint());
    EXPECT_EQ(json["autoFlowAmount"].GetInt(), 3);

    Adapter b;
    b.ip = 12345; // a zero address written as "0.0.0.0" reads back as zero
    adapterFromJson(b, json);
    EXPECT_EQ(b.ip, a.ip);
    EXPECT_EQ(b.gateway, 0u); // never read
    EXPECT_EQ(b.mask, a.mask);
    EXPECT_EQ(b.proxy, 0u);
    EXPECT_TRUE(b.autoEnumerate);
    EXPECT_FALSE(b.sendVsync);
    EXPECT_EQ(b.description, "Intel NIC");
    EXPECT_EQ(b.deviceName, "enp3s0");
    // "friendlyName" was written as "Intel NIC", but the reader never takes that key, so the name
    // stays empty.
    EXPECT_TRUE(b.friendlyName.empty());
    EXPECT_FALSE(b.useDhcp);
    EXPECT_TRUE(b.useStrands);
    EXPECT_EQ(b.minOctet, 20);
    EXPECT_EQ(b.maxOctet, 200);
    EXPECT_EQ(b.flowControl, 2);
    EXPECT_EQ(b.flowAmount, 33);
    EXPECT_EQ(b.autoFlowAmount, 5); // 3 written, held to 5..10000 on reading
    EXPECT_EQ(b.missing, 2);
}

TEST(AdapterRecord, ReadRules)
{
    struct Case {
        const char* json;
        std::uint16_t minOctet, maxOctet;
        std::int32_t autoFlowAmount;
    };
    // Traced cases: 300/20 come back swapped as 20/300; 0 is raised to 1 and 40000 cut to 32767;
    // camelCase 60 wins over snake_case 50 and maxOctet keeps its default 254; autoFlowAmount 2 is
    // raised to 5 and 20000 cut to 10000. A record without autoFlowAmount leaves it at 0, because
    // the 5..10000 hold only applies to a value that is read.
    const Case cases[] = {
        {R"({"minOctet": 300, "maxOctet": 20})", 20, 300, 0},
        {R"({"minOctet": 0, "maxOctet": 40000})", 1, 32767, 0},
        {R"({"min_octet": 50, "minOctet": 60})", 60, 254, 0},
        {R"({"autoFlowAmount": 2})", 10, 254, 5},
        {R"({"autoFlowAmount": 20000})", 10, 254, 10000},
    };
    for (const Case& c : cases) {
        const auto a = readAdapter(c.json);
        EXPECT_EQ(a->minOctet, c.minOctet) << c.json;
        EXPECT_EQ(a->maxOctet, c.maxOctet) << c.json;
        EXPECT_EQ(a->autoFlowAmount, c.autoFlowAmount) << c.json;
    }
    // "uid" is read after "deviceName"; "gateway" and "friendlyName" are never read.
    const auto a = readAdapter(R"({"deviceName": "a", "uid": "b", "device_name": "c", "gateway": "1.2.3.4",
                                   "friendlyName": "F", "auto_enumerate": true, "autoEnumerate": 1})");
    // "b" comes from "uid", which overrides "deviceName"; the snake_case "device_name" value "c"
    // is not used here.
    EXPECT_EQ(a->deviceName, "b");
    EXPECT_EQ(a->gateway, 0u);
    EXPECT_TRUE(a->friendlyName.empty());
    EXPECT_FALSE(a->autoEnumerate); // camelCase wins, and 1 is not the literal true
}

TEST(AdapterRecord, MalformedAddressIsReportedAndTheRestOfTheRecordIsReadSoTheAdapterKeepsItsNameAndSettings)
{
    // Each pass spoils exactly one of the three addresses with "abc", so that every field can be
    // checked against both a good and a bad neighbour.
    for (const char* key : {"ip", "mask", "proxy"}) {
        HubRecorder recorder;
        const std::string bad = key;
        auto address = [&](const char* k, const char* good) {
            // Builds one '"key": "value", ' pair and puts "abc" only under the key of this pass.
            return std::string("\"") + k + "\": \"" + (bad == k ? "abc" : good) + "\", ";
        };
        const std::string text = "{" + address("ip", "10.1.1.1") + address("mask", "255.0.0.0") +
                                 address("proxy", "10.1.1.9") +
                                 R"("name": "Port A", "uid": "eth7", "minOctet": 300, "maxOctet": 20, "missing": 0})";
        const auto a = readAdapter(text);
        EXPECT_EQ(a->description, "Port A") << key;
        EXPECT_EQ(a->deviceName, "eth7") << key;
        EXPECT_EQ(a->minOctet, 20) << key; // still exchanged
        EXPECT_EQ(a->maxOctet, 300) << key;
        EXPECT_EQ(a->missing, 0) << key;
        // A bad address is left at zero, not partly parsed, while the other two addresses keep
        // their values.
        EXPECT_EQ(a->ip, bad == "ip" ? 0u : inet_addr("10.1.1.1")) << key;
        EXPECT_EQ(a->mask, bad == "mask" ? 0u : inet_addr("255.0.0.0")) << key;
        EXPECT_EQ(a->proxy, bad == "proxy" ? 0u : inet_addr("10.1.1.9")) << key;

        std::vector<std::string> warnings;
        for (const auto& r : recorder.records())
            if (r.level == LogLevel::Warning)
                warnings.push_back(r.text);
        // One warning per bad record. It names the key in quotes and both the description and the
        // device name, so the log shows which adapter lost its address.
        ASSERT_EQ(warnings.size(), 1u) << key;
        EXPECT_NE(warnings[0].find(std::string("\"") + key + "\""), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("Port A"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("eth7"), std::string::npos) << warnings[0];
    }
    // Not text at all, and a partial quad.
    EXPECT_EQ(readAdapter(R"({"ip": 167837953})")->ip, 0u);
    // A number and a three-part quad are refused like bad text, and the ip stays zero.
    EXPECT_EQ(readAdapter(R"({"ip": "10.1.1"})")->ip, 0u);
}

TEST(AdapterRecord, ArrayRebuildsTheRegistry)
{
    AdapterRegistry registry;
    registry.adapters.push_back(std::make_shared<Adapter>());
    // The non-object 5 is skipped, so two adapters are left. The default adapter pushed beforehand
    // is gone, which shows the list is replaced rather than extended.
    adaptersFromJson(registry, parse(R"([{"uid": "a"}, 5, {"uid": "b", "flowAmount": 7}])"));
    ASSERT_EQ(registry.adapters.size(), 2u);
    EXPECT_EQ(registry.adapters[0]->deviceName, "a");
    EXPECT_EQ(registry.adapters[1]->flowAmount, 7);
    EXPECT_EQ(registry.adapters[1]->minOctet, 10); // defaults for absent keys

    // A top-level object instead of an array leaves the registry with no adapters.
    adaptersFromJson(registry, parse(R"({"uid": "a"})"));
    EXPECT_TRUE(registry.adapters.empty());

    JsonAllocator allocator;
    registry.adapters = {std::make_shared<Adapter>(), std::make_shared<Adapter>()};
    registry.adapters[1]->deviceName = "second";
    // One record per adapter in registry order; the second record's "uid" is that adapter's
    // deviceName.
    const rapidjson::Value list = adaptersToJson(registry, allocator);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_STREQ(list[1]["uid"].GetString(), "second");
}

TEST(AdapterRecord, OldFileGivesEachTileNetworkAScreenWithALinkedSectionWhoseTileTypesStayInTheTileTable)
{
    ScreenListGuard guard;
    AdapterRegistry registry;
    // Four old entries: a full screen on eth1, a screen with negative indexes on eth2, a screen on
    // eth3 without auto_enumerate, and eth4 with a bad ip and no screen.
    legacyAdaptersFromJson(registry, parse(R"([
        {"device_name": "eth1", "name": "One", "auto_enumerate": true, "ip": "10.0.1.1", "flowAmount": 9,
         "screen": {"name": "Left", "brightness": 0.5, "red_brightness": 3, "gamma": 2.3, "input": 1,
                    "pattern": 4, "format": 9, "target": 300, "width": 4, "height": 2, "tile_type": 40,
                    "wiring": 12, "detect_holes": true, "scrape_x": 64, "scrape_y": 32,
                    "force_tile_type": 30, "saturation": 0.1, "sections": []}},
        {"device_name": "eth2", "auto_enumerate": true,
         "screen": {"tile_type": -3, "wiring": -1, "force_tile_type": -2}},
        {"device_name": "eth3", "screen": {"name": "never"}},
        {"device_name": "eth4", "ip": "bad", "auto_enumerate": true}
    ])"));

    ASSERT_EQ(registry.adapters.size(), 4u);
    EXPECT_EQ(registry.adapters[0]->description, "One");
    EXPECT_EQ(registry.adapters[0]->ip, inet_addr("10.0.1.1"));
    EXPECT_EQ(registry.adapters[0]->flowAmount, 0); // not a key of the old entries
    EXPECT_TRUE(registry.adapters[3]->autoEnumerate); // read on past the bad address

    // eth3 has a screen but no auto_enumerate, so screens come only from eth1 and eth2.
    ASSERT_EQ(ScreenList.size(), 2u); // none for the adapter that is not a tile network
    const Screen& left = *ScreenList[0];
    EXPECT_EQ(left.name, "Left");
    EXPECT_DOUBLE_EQ(left.brightness, 0.5);
    // red_brightness 3 is held to the old file's range 0..1.
    EXPECT_DOUBLE_EQ(left.red, 1.0);
    // The gamma goes through a float, so 2.3 is compared as a float widened to double.
    EXPECT_DOUBLE_EQ(left.gamma, static_cast<double>(2.3f));
    EXPECT_EQ(left.input, 1);
    EXPECT_EQ(left.patternRenderer.pattern, 4);
    // format 9 is held to the top of its range, 6.
    EXPECT_EQ(left.format, 6);
    EXPECT_EQ(left.target, 300);
    EXPECT_DOUBLE_EQ(left.saturation, 1.0); // not a key of the old screens
    ASSERT_EQ(left.sections.size(), 1u);
    const ScreenSection& s = *left.sections[0];
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 2);
    // tile_type 40 becomes 25, wiring 12 becomes 9 and force_tile_type 30 becomes 24: the upper
    // ends that keep each value inside its table.
    EXPECT_EQ(s.tileType, 25);
    EXPECT_EQ(s.wiring, 9);
    EXPECT_TRUE(s.detectHoles);
    // The old scrape_x and scrape_y become the section map offsets.
    EXPECT_EQ(s.sectionMap.offsetX, 64);
    EXPECT_EQ(s.sectionMap.offsetY, 32);
    EXPECT_EQ(s.forceTileType, 24);
    EXPECT_TRUE(s.name.empty()); // "name" belongs to the screen
    // The section records the device name of its entry and a weak link to the adapter that the
    // same entry created in the registry.
    EXPECT_EQ(s.adapterName, "eth1");
    EXPECT_EQ(s.adapterLink.lock(), registry.adapters[0]);

    // Below the range: the tile types index the tile table and stop at its first entry; the
    // wiring is taken as written.
    const ScreenSection& low = *ScreenList[1]->sections.at(0);
    EXPECT_EQ(low.tileType, 0);
    EXPECT_EQ(low.wiring, -1);
    EXPECT_EQ(low.forceTileType, 0);
    EXPECT_EQ(low.adapterLink.lock(), registry.adapters[1]);
    // The unnamed screen is given "Screen 2", matching its place as the second screen in the list.
    EXPECT_EQ(ScreenList[1]->name, "Screen 2");

    // An empty array clears both the adapters and the screens the previous call built.
    legacyAdaptersFromJson(registry, parse("[]"));
    EXPECT_TRUE(registry.adapters.empty());
    EXPECT_TRUE(ScreenList.empty());
}

// Old files are taken as written: only the file's own ranges (brightness and colours 0..1,
// format 0..6, the upper ends of tile type, wiring and forced type) and the table indexes hold.
TEST(AdapterRecord, AnOldScreenIsTakenAsWrittenSaveTheRangesThatKeepItsIndexesInTheirTables)
{
    auto screen = std::make_shared<Screen>();
    Adapter adapter;
    // Values far outside sensible ranges. Only format -4 (to 0) and blue_brightness -1 (to 0.0)
    // are held, and the rest is kept as written.
    legacyScreenFromJson(*screen, adapter, parse(R"({"gamma": 0.5, "input": 7, "pattern": 99, "motion": -31,
        "target": 9000, "format": -4, "blue_brightness": -1, "width": 0, "height": -2, "scrape_x": 100000000,
        "scrape_y": -100000000})"));
    EXPECT_DOUBLE_EQ(screen->gamma, 0.5);
    EXPECT_EQ(screen->input, 7);
    EXPECT_EQ(screen->patternRenderer.pattern, 99);
    EXPECT_EQ(screen->patternRenderer.motion, -31);
    EXPECT_EQ(screen->target, 9000);
    EXPECT_EQ(screen->format, 0);
    EXPECT_DOUBLE_EQ(screen->blue, 0.0);
    const ScreenSection& s = *screen->sections.at(0);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, -2);
    EXPECT_EQ(s.sectionMap.offsetX, 100000000);
    EXPECT_EQ(s.sectionMap.offsetY, -100000000);
    // Such a section still has one cell of geometry and no tiles, and a huge one counts without
    // overflowing.
    EXPECT_EQ(s.columns(), 1);
    EXPECT_EQ(s.rows(), 1);
    EXPECT_EQ(s.tileCount(), 0);
    legacyScreenFromJson(*screen, adapter, parse(R"({"width": 2000000, "height": 2000000})"));
    // 2000000 × 2000000 is 4e12, far above the int32 range, so tileCount stops at INT32_MAX
    // instead of wrapping.
    EXPECT_EQ(screen->sections.at(0)->tileCount(), std::numeric_limits<std::int32_t>::max());

    // A gamma beyond a float is refused: the previous one stays.
    screen->gamma = 2.2;
    legacyScreenFromJson(*screen, adapter, parse(R"({"gamma": 1e300})"));
    EXPECT_DOUBLE_EQ(screen->gamma, 2.2);
}

TEST(AdapterRecord, OldScreenReadsItsMapFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = QDir(dir.path()).filePath("old.map").toStdString();
    // The map file holds two tile positions, the first at (16, 8).
    std::ofstream(path) << R"({"tiles": [{"x": 16, "y": 8}, {"x": 0, "y": 0}]})";

    auto screen = std::make_shared<Screen>();
    screen->sections.push_back(std::make_shared<ScreenSection>(screen));
    screen->sections.push_back(std::make_shared<ScreenSection>(screen));
    Adapter adapter;
    adapter.deviceName = "eth9";
    // The reader leaves the screen with one section in place of the two pushed above, and loads
    // the map file named by map_file into that section's positions.
    legacyScreenFromJson(*screen, adapter, parse(R"({"tile_type": 0, "wiring": 9, "map_file": ")" + path + R"("})"));
    ASSERT_EQ(screen->sections.size(), 1u);
    const ScreenSection& s = *screen->sections[0];
    EXPECT_EQ(s.mapFile, path);
    ASSERT_EQ(s.sectionMap.positions.size(), 2u);
    EXPECT_EQ(s.sectionMap.positions[0].tileX, 16);
    EXPECT_EQ(s.adapterName, "eth9");
    EXPECT_TRUE(s.adapterLink.expired()); // linked by the array reader, not here
}
