// The registry's ARP operations against the neighbour table of a namespace the test makes
// (veth pair tav0/tav1, 10.77.0.1/24 on tav0), checked with ip(8); the collision report; the
// reachable time and its fallback command.

#include "platform/command_runner.h"
#include "platform/network_adapters.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tiles/adapter_registry.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>

using namespace tavrel;
using tavrel::platform::CommandRecord;
using tavrel::platform::CommandRunner;
using tavrel::test::CommandResult;
using tavrel::test::HubRecorder;
using tavrel::test::TestNetNamespace;

namespace {

// Builds MACs that differ only in their last byte, so mac(0x20) shows as 02:00:5e:10:00:20 in ip
// output.
MacAddress mac(std::uint8_t last)
{
    return MacAddress{{0x02, 0x00, 0x5e, 0x10, 0x00, last}};
}

// setArpEntry takes addresses in host byte order, as made here. arpEntries report network order,
// as inet_addr returns.
std::uint32_t host(const char* address)
{
    return ntohl(inet_addr(address));
}

// removeArpEntries and arpConflicts read each tile's endpoint address and MAC. The port is fixed
// at 9000.
std::shared_ptr<Tile> tileAt(const char* address, const MacAddress& tileMac, std::uint32_t id = 1)
{
    auto tile = test::freshTile();
    tile->endpoint = UdpEndpoint::fromText(address, 9000);
    tile->mac = tileMac;
    tile->id = id;
    return tile;
}

// Each test gets a new namespace with the veth pair. Every registry call that reads or writes the
// neighbour table runs inside it through inside().
class ArpHandlingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating a namespace and changing its neighbour table needs root, so these tests are
        // skipped otherwise.
        if (!test::runningAsRoot())
            GTEST_SKIP() << "needs root to create a network namespace and change its neighbour table";
        ns = std::make_unique<TestNetNamespace>();
        CommandResult made = ns->addVethPair("tav0", "tav1", "10.77.0.1/24");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    // setDhcpInterfaces is process-wide, so it is cleared after each test; otherwise a DHCP
    // setting from readTav0(true) would carry into the next test.
    void TearDown() override { platform::setDhcpInterfaces({}); }

    // The body runs on a thread inside the namespace, and any failure text it returns fails the
    // test.
    void inside(const std::function<void()>& body) { ASSERT_EQ(test::runInNetNamespace(ns->name(), body), ""); }

    // Reads the namespace's adapters (tav0 with DHCP on when asked) into `registry`.
    std::shared_ptr<Adapter> readTav0(bool dhcp = false)
    {
        platform::setDhcpInterfaces(dhcp ? std::vector<std::string>{"tav0"} : std::vector<std::string>{});
        inside([this] {
            // readAdapters runs with the registry's lock held exclusively.
            std::unique_lock<std::shared_mutex> guard(registry.lock);
            ASSERT_TRUE(registry.readAdapters());
        });
        auto adapter = registry.adapterBySystemName("tav0");
        EXPECT_TRUE(adapter && adapter->adapterInfo);
        return adapter;
    }

    void addNeighbour(const char* address, const char* lladdr, const char* state = "reachable")
    {
        // Without an lladdr the row is added with no MAC, which is how an incomplete row still
        // being resolved is made.
        std::vector<std::string> arguments{"neigh", "add", address, "dev", "tav0", "nud", state};
        if (lladdr) {
            arguments.push_back("lladdr");
            arguments.push_back(lladdr);
        }
        CommandResult result = ns->ip(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    void refresh()
    {
        // arpEntries and arpConflicts read the snapshot this refresh takes, so tests refresh after
        // adding rows and before asking.
        inside([this] { EXPECT_FALSE(registry.refreshArpTable()); });
    }

    // "address lladdr" of every IPv4 row that has a MAC, in the kernel's order.
    std::vector<std::string> rowsWithMac()
    {
        CommandResult result = ns->ip({"-4", "neigh", "show", "nud", "all"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::vector<std::string> rows;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string address, word;
            words >> address;
            while (words >> word) {
                // Only the word after lladdr is kept, so incomplete rows with no MAC never appear.
                if (word == "lladdr" && words >> word)
                    rows.push_back(address + " " + word);
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string shown()
    {
        // Raw output keeps state words such as REACHABLE and INCOMPLETE, which rowsWithMac drops.
        return ns->ip({"-4", "neigh", "show", "nud", "all"}).output;
    }

    std::unique_ptr<TestNetNamespace> ns;
    AdapterRegistry registry;
};

TEST_F(ArpHandlingTest, EntryForANewMacIsCreatedAsAReachableRowButABlankMacWritesNoRowThatSendsTrafficNowhere)
{
    auto tav0 = readTav0();
    refresh();
    inside([&] { registry.setArpEntry(tav0, mac(0x20), host("10.77.0.20")); });
    EXPECT_NE(shown().find("10.77.0.20 dev tav0 lladdr 02:00:5e:10:00:20 REACHABLE"), std::string::npos) << shown();

    // Without the system's record of the adapter nothing is created; a blank MAC writes nothing.
    auto snapshot = std::make_shared<Adapter>();
    snapshot->deviceName = "tav0";
    inside([&] {
        registry.setArpEntry(snapshot, mac(0x21), host("10.77.0.21"));
        registry.setArpEntry(tav0, MacAddress{}, host("10.77.0.22"));
    });
    EXPECT_EQ(rowsWithMac(), (std::vector<std::string>{"10.77.0.20 02:00:5e:10:00:20"}));
}

TEST_F(ArpHandlingTest, EntryMovesTheMacsRowAndDropsOtherHoldersOfTheAddressFirstSoTheMovedRowSurvives)
{
    auto tav0 = readTav0();
    addNeighbour("10.77.0.5", "02:00:5e:10:00:aa");
    addNeighbour("10.77.0.7", "02:00:5e:10:00:bb"); // another MAC holds the address
    addNeighbour("10.77.0.9", "02:00:5e:10:00:aa"); // a second row of the MAC
    addNeighbour("10.77.0.60", "02:00:5e:10:00:cc");
    refresh();
    // Before the call, aa holds .5 and .9 and bb holds .7. Afterwards aa's rows are gone, bb's row
    // at .7 is dropped, and a single aa row sits at .7; cc at .60 is untouched.
    inside([&] { registry.setArpEntry(tav0, mac(0xaa), host("10.77.0.7")); });
    EXPECT_EQ(rowsWithMac(),
              (std::vector<std::string>{"10.77.0.60 02:00:5e:10:00:cc", "10.77.0.7 02:00:5e:10:00:aa"}))
        << shown();
    // The moved row carries its new address in the snapshot; the other rows are as read.
    auto entries = registry.arpEntries(tav0);
    // The snapshot is updated in place and not read again, so it still lists four rows while the
    // table now holds two.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].address, inet_addr("10.77.0.7"));
    EXPECT_EQ(entries[0].mac, mac(0xaa));
    EXPECT_EQ(entries[1].address, inet_addr("10.77.0.7"));
    EXPECT_EQ(entries[1].mac, mac(0xbb));
}

TEST_F(ArpHandlingTest, EntryThatIsAlreadyRightStays)
{
    auto tav0 = readTav0();
    addNeighbour("10.77.0.30", "02:00:5e:10:00:30");
    refresh();
    // The row already maps this MAC to this address and is expected to be left as it is.
    inside([&] { registry.setArpEntry(tav0, mac(0x30), host("10.77.0.30")); });
    EXPECT_EQ(rowsWithMac(), (std::vector<std::string>{"10.77.0.30 02:00:5e:10:00:30"}));
}

TEST_F(ArpHandlingTest, RemovalDeletesTheTilesAddressAndMacRowsButABlankMacSparesRowsStillBeingResolved)
{
    auto tav0 = readTav0();
    addNeighbour("10.77.0.40", "02:00:5e:10:00:99"); // the tile's address, a stale MAC
    addNeighbour("10.77.0.41", "02:00:5e:10:00:40"); // the tile's MAC, an old address
    addNeighbour("10.77.0.42", "02:00:5e:10:00:42");
    addNeighbour("10.77.0.43", nullptr, "incomplete"); // no MAC yet
    refresh();
    auto tile = tileAt("10.77.0.40", mac(0x40));
    // The tile's address row (.40, stale MAC) and its MAC row (.41, old address) both go. The
    // unrelated .42 row and the incomplete .43 row stay.
    inside([&] { registry.removeArpEntries(*tile); });
    EXPECT_EQ(rowsWithMac(), (std::vector<std::string>{"10.77.0.42 02:00:5e:10:00:42"}));
    EXPECT_NE(shown().find("10.77.0.43"), std::string::npos);

    // A tile without a MAC removes its address only, not every row still being resolved.
    auto blank = tileAt("10.77.0.42", MacAddress{});
    inside([&] { registry.removeArpEntries(*blank); });
    EXPECT_TRUE(rowsWithMac().empty());
    EXPECT_NE(shown().find("10.77.0.43 dev tav0 INCOMPLETE"), std::string::npos) << shown();
}

TEST_F(ArpHandlingTest, EntriesListTheSnapshotRowsOfTheSubnet)
{
    auto tav0 = readTav0();
    // arpEntries reads only the snapshot, and nothing has been refreshed yet.
    EXPECT_TRUE(registry.arpEntries(tav0).empty()); // no snapshot yet
    addNeighbour("10.77.0.51", "02:00:5e:10:00:51", "permanent");
    addNeighbour("10.77.0.50", "02:00:5e:10:00:50");
    addNeighbour("10.88.0.5", "02:00:5e:10:00:05");
    refresh();
    auto entries = registry.arpEntries(tav0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].address, inet_addr("10.77.0.50"));
    EXPECT_EQ(entries[0].mac, mac(0x50));
    EXPECT_TRUE(entries[0].isDynamic);
    EXPECT_EQ(entries[1].address, inet_addr("10.77.0.51"));
    // The permanent row is reported as not dynamic.
    EXPECT_FALSE(entries[1].isDynamic);

    // A null adapter or one with address 0 yields no entries.
    EXPECT_TRUE(registry.arpEntries(nullptr).empty());
    tav0->ip = 0;
    EXPECT_TRUE(registry.arpEntries(tav0).empty());
}

TEST_F(ArpHandlingTest, ConflictsAreTilesWhoseAddressMapsToAnotherMac)
{
    auto tav0 = readTav0(true);
    auto kept = tileAt("10.77.0.12", mac(0x12), 1);
    auto taken = tileAt("10.77.0.13", mac(0x13), 2);
    auto unknown = tileAt("10.77.0.14", mac(0x14), 3);
    tav0->tiles = {kept, taken, unknown};
    addNeighbour("10.77.0.12", "02:00:5e:10:00:12");
    addNeighbour("10.77.0.13", "02:00:5e:10:00:77");
    refresh();
    // kept matches its row and unknown has none, so only taken, whose address maps to a different
    // MAC, is a conflict.
    EXPECT_EQ(registry.arpConflicts(tav0), (std::vector<std::shared_ptr<Tile>>{taken}));

    // Only an adapter whose address comes from DHCP can meet a foreign holder.
    AdapterRegistry fixed;
    platform::setDhcpInterfaces({});
    inside([&] {
        std::unique_lock<std::shared_mutex> guard(fixed.lock);
        ASSERT_TRUE(fixed.readAdapters());
    });
    auto staticTav0 = fixed.adapterBySystemName("tav0");
    staticTav0->tiles = tav0->tiles;
    // The same tiles and table on an adapter read without DHCP give no conflicts.
    inside([&] { EXPECT_FALSE(fixed.refreshArpTable()); });
    EXPECT_TRUE(fixed.arpConflicts(staticTav0).empty());
}

TEST_F(ArpHandlingTest, ReachableTimeIsExtendedTo600000)
{
    auto tav0 = readTav0();
    // Records are cleared so the later empty check covers only extendArpReachable.
    CommandRunner::instance().clearRecords();
    bool fallback = true;
    // The direct sysctl write succeeds, so no fallback is reported, the stored value becomes
    // 600000, and no command is recorded.
    inside([&] { fallback = tav0->extendArpReachable(); });
    EXPECT_FALSE(fallback);
    EXPECT_EQ(tav0->interfaceRow.baseReachableTimeMs, 600000u);
    CommandResult value = test::runCommand(
        "ip", {"netns", "exec", ns->name(), "sysctl", "-n", "net.ipv4.neigh.tav0.base_reachable_time_ms"});
    EXPECT_EQ(value.output, "600000\n");
    EXPECT_TRUE(CommandRunner::instance().records().empty());
}

TEST_F(ArpHandlingTest, RefusedReachableTimeRecordsTheFallbackCommand)
{
    CommandRunner& runner = CommandRunner::instance();
    const CommandRunner::Mode mode = runner.mode();
    // In RecordOnly mode the fallback command is recorded, with RecordedOnly as its outcome.
    runner.setMode(CommandRunner::Mode::RecordOnly);
    runner.clearRecords();
    // An interface the system does not have: the direct write fails.
    Adapter gone;
    gone.deviceName = "tavgone0";
    gone.interfaceRow.index = 12;
    gone.interfaceRow.baseReachableTimeMs = 30000;
    bool fallback = false;
    inside([&] { fallback = gone.extendArpReachable(); });
    // The shared runner's mode is restored before any assertion, because a failing ASSERT returns
    // from the test early.
    runner.setMode(mode);
    EXPECT_TRUE(fallback);
    auto records = runner.records();
    runner.clearRecords();
    ASSERT_EQ(records.size(), 1u);
    // The record holds both the command text, built from the interface index 12, and the
    // equivalent sysctl argument list for the device name.
    EXPECT_EQ(records[0].command, "netsh interface ipv4 set interface 12 basereachable=600000");
    EXPECT_EQ(records[0].equivalent,
              (std::vector<std::string>{"sysctl", "-w", "net.ipv4.neigh.tavgone0.base_reachable_time_ms=600000"}));
    EXPECT_EQ(records[0].outcome, CommandRecord::Outcome::RecordedOnly);
    EXPECT_EQ(gone.interfaceRow.baseReachableTimeMs, 30000u); // the system still has nothing else
}

} // namespace

TEST(CheckCollisions, ReportsSharedMacsAndUidsInOrder)
{
    Adapter adapter;
    const MacAddress shared{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    const MacAddress lower{{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}};
    auto three = tileAt("10.0.0.12", shared, 3);
    auto four = tileAt("10.0.0.13", MacAddress{}, 4); // blank: reported, in no collision
    auto five = tileAt("10.0.0.14", lower, 5);
    auto nine = tileAt("10.0.0.18", shared, 9);
    auto ten = tileAt("10.0.0.19", lower, 10);
    five->localBoardUid = BoardUid{0xA, 0xB, 0xC};
    ten->localBoardUid = BoardUid{0xA, 0xB, 0xC};
    adapter.tiles = {three, four, five, nine, ten};

    // The recorder captures what is logged under "collisions" so its level and text can be
    // checked.
    HubRecorder recorder("collisions", true);
    // checkCollisions returns false as soon as anything is reported.
    EXPECT_FALSE(adapter.checkCollisions());
    auto records = recorder.records();
    std::vector<std::string> texts;
    for (const auto& record : records) {
        EXPECT_EQ(record.level, LogLevel::Error) << record.text;
        texts.push_back(record.text);
    }
    // The invalid MAC comes first. MAC collisions follow in ascending MAC order (the ...:01 pair
    // before the ...:55 pair), each listing its tiles by id, and the shared local uid comes last.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Tile A4 has invalid mac...",
                         "Mac Address Collision >>> \n    Tile: 5, 10.0.0.14\n    Tile: 10, 10.0.0.19",
                         "Mac Address Collision >>> \n    Tile: 3, 10.0.0.12\n    Tile: 9, 10.0.0.18",
                         "Local Address Collision >>> \n    Tile: 5, 0x0000000A, 0x0000000B, 0x0000000C"
                         "\n    Tile: 10, 0x0000000A, 0x0000000B, 0x0000000C",
                     }));
}

TEST(CheckCollisions, DistinctTilesReportNothingAndABlankUidIsReported)
{
    Adapter adapter;
    adapter.tiles = {tileAt("10.0.0.12", mac(1), 1), tileAt("10.0.0.13", mac(2), 2)};
    HubRecorder recorder("collisions", true);
    EXPECT_TRUE(adapter.checkCollisions());
    EXPECT_TRUE(recorder.logTexts().empty());

    // The registry keeps one tile for the blank uid.
    auto blank = tileForUid(BoardUid{}).first;
    blank->id = 7;
    blank->mac = mac(7);
    adapter.tiles.push_back(blank);
    // Once that tile is added, checkCollisions fails with only the uid message, which names the
    // tile by its id 7.
    EXPECT_FALSE(adapter.checkCollisions());
    EXPECT_EQ(recorder.logTexts(), (std::vector<std::string>{"Tile A7 has invalid uid..."}));
}
