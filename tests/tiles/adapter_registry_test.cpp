/*
 * Tests AdapterRegistry: sorting and renumbering, lookups of adapters and tiles by name, index and
 * address, the stack of saved adapter settings, the join of a running tile probe when the registry
 * goes, and the reading and watching of real interfaces. Most tests build adapters with
 * makeAdapter and giveTiles and assign registry.adapters directly. The interface tests run in two
 * stages: as root, the outer test creates veth pairs in a TestNetNamespace and runs this binary
 * again inside it with the AdapterRegistryInNamespace filter, whose tests name that outer test
 * through TAV_REQUIRE_TEST_NAMESPACE. The tests take registry.lock around readAdapters,
 * restoreLastNoLock and dropLast.
 */
#include "tiles/adapter_registry.h"

#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/net_namespace.h"
#include "tiles/io_service.h"
#include "tiles/tile.h"
#include "tiles/tile_monitor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <mutex>

using namespace tavrel;
using tavrel::test::freshTile;
using tavrel::test::HubRecorder;
using tavrel::test::runCommand;
using tavrel::test::runningAsRoot;
using tavrel::test::TestNetNamespace;

namespace {

// Makes an adapter marked present, with a description derived from the device name and a gateway
// of 0 unless one is given.
std::shared_ptr<Adapter> makeAdapter(const std::string& device, const char* ip, const char* mask,
                                     const char* gateway = nullptr)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = device;
    adapter->description = device + " description";
    adapter->ip = inet_addr(ip);
    adapter->mask = inet_addr(mask);
    adapter->gateway = gateway ? inet_addr(gateway) : 0;
    adapter->present = true;
    return adapter;
}

// Gives the adapter tiles numbered 1..count. The tiles copy adapter->index, so the index must be
// set before the call, as TileLookups does for the second adapter.
void giveTiles(const std::shared_ptr<Adapter>& adapter, int count, const char* firstAddress = nullptr)
{
    for (int i = 0; i < count; ++i) {
        auto tile = freshTile();
        tile->id = static_cast<std::uint32_t>(i + 1);
        tile->adapterIndex = static_cast<std::uint32_t>(adapter->index);
        tile->adapterLink = adapter;
        if (firstAddress)
            tile->endpoint = UdpEndpoint(ntohl(inet_addr(firstAddress)) + i, 6);
        adapter->tiles.push_back(tile);
    }
}

// Device names in list order, for comparing sort results.
std::vector<std::string> order(const AdapterRegistry& registry)
{
    std::vector<std::string> names;
    for (const auto& adapter : registry.adapters)
        names.push_back(adapter->deviceName);
    return names;
}

} // namespace

TEST(AdapterRegistry, SortsTileNetworksFirstAndRenumbers)
{
    AdapterRegistry registry;
    auto office = makeAdapter("eth0", "192.168.1.2", "255.255.255.0", "192.168.1.1");
    auto tileNet = makeAdapter("eth1", "10.0.0.1", "255.0.0.0");
    auto named = makeAdapter("eth2", "0.0.0.0", "0.0.0.0");
    named->friendlyName = "Backup";
    auto unnamed = makeAdapter("eth3", "0.0.0.0", "0.0.0.0");
    auto chosen = makeAdapter("eth4", "172.16.0.5", "255.255.0.0", "172.16.0.1");
    chosen->friendlyName = "Zeta";
    chosen->autoEnumerate = true;
    registry.adapters = {office, named, unnamed, tileNet, chosen};
    registry.sortAdaptersNoLock();
    EXPECT_EQ(order(registry), (std::vector<std::string>{"eth4", "eth1", "eth0", "eth3", "eth2"}));
    // Sorting rewrites each index to the adapter's new position.
    for (std::size_t i = 0; i < registry.adapters.size(); ++i)
        EXPECT_EQ(registry.adapters[i]->index, static_cast<std::int32_t>(i));
}

TEST(AdapterRegistry, AdapterLookups)
{
    AdapterRegistry registry;
    // On an empty registry the lookups give -1 and nullptr rather than failing.
    EXPECT_EQ(registry.indexOfAdapter("eth0"), -1);
    EXPECT_EQ(registry.adapterAt(0), nullptr);

    auto unaddressed = makeAdapter("eth0", "0.0.0.0", "255.255.255.0");
    auto tileNet = makeAdapter("eth1", "10.77.0.1", "255.255.255.0");
    tileNet->friendlyName = "Wall";
    registry.adapters = {unaddressed, tileNet};

    EXPECT_EQ(registry.adapterAt(1), tileNet);
    EXPECT_EQ(registry.adapterAt(2), nullptr);
    EXPECT_EQ(registry.indexOfAdapter("eth1"), 1);
    // The system name matches only deviceName. adapterByName matches the friendly name, or the
    // description when there is none, and is case-sensitive, so "wall" finds nothing.
    EXPECT_EQ(registry.adapterBySystemName("eth1"), tileNet);
    EXPECT_EQ(registry.adapterBySystemName("Wall"), nullptr);
    EXPECT_EQ(registry.adapterByName("Wall"), tileNet);
    EXPECT_EQ(registry.adapterByName("eth0 description"), unaddressed); // no friendly name
    EXPECT_EQ(registry.adapterByName("wall"), nullptr);

    // 0.0.0.x lies in the sub-net of the unaddressed adapter: only adapterInSubnet takes it.
    EXPECT_EQ(registry.adapterInSubnet(inet_addr("0.0.0.7")), unaddressed);
    // adapterOfAddress does not take the unaddressed adapter that adapterInSubnet matched.
    EXPECT_EQ(registry.adapterOfAddress(inet_addr("0.0.0.7")), nullptr);
    EXPECT_EQ(registry.adapterOfAddress(inet_addr("10.77.0.40")), tileNet);
    EXPECT_EQ(registry.adapterOfAddress(inet_addr("10.78.0.40")), nullptr);
}

TEST(AdapterRegistry, TileLookups)
{
    AdapterRegistry registry;
    auto first = makeAdapter("eth0", "10.77.0.1", "255.255.255.0");
    auto second = makeAdapter("eth1", "10.88.0.1", "255.255.255.0");
    second->index = 1;
    registry.adapters = {first, second};
    giveTiles(first, 5, "10.77.0.10");
    giveTiles(second, 12, "10.88.0.10");

    // 5 + 12 tiles over both adapters.
    EXPECT_EQ(registry.tileCount(), 17u);
    // Global tile indexes run across adapters in list order: 0..4 on the first, then 5..16 on the
    // second.
    EXPECT_EQ(registry.tileAt(5), second->tiles[0]);
    EXPECT_EQ(registry.tileAt(16), second->tiles[11]);
    EXPECT_EQ(registry.tileAt(17), nullptr);
    // Names are an adapter letter (A for the first, B for the second here) and a 1-based tile
    // number, matched without regard to case. A6 does not exist because the first adapter has only
    // 5 tiles.
    EXPECT_EQ(registry.tileByName("b12"), second->tiles[11]);
    EXPECT_EQ(registry.tileByName("A5"), first->tiles[4]);
    EXPECT_EQ(registry.tileByName("A6"), nullptr);
    // 5 tiles before the second adapter + 2 = 7.
    EXPECT_EQ(registry.globalTileIndex(second->tiles[2]), 7);
    EXPECT_EQ(registry.tileByIp(inet_addr("10.88.0.12")), second->tiles[2]);
    EXPECT_EQ(registry.tileByIp(inet_addr("10.99.0.12")), nullptr);

    const std::locale locale;
    EXPECT_TRUE(AdapterRegistry::equalsIgnoreCase("A12", "a12", locale));
    // A difference in length makes the names unequal, even when one is a prefix of the other.
    EXPECT_FALSE(AdapterRegistry::equalsIgnoreCase("A12", "A1", locale));
}

TEST(AdapterRegistry, AdapterSetsAreRestoredByDeviceName)
{
    AdapterRegistry registry;
    auto a = makeAdapter("eth0", "10.77.0.1", "255.255.255.0");
    auto b = makeAdapter("eth1", "10.88.0.1", "255.255.255.0");
    a->autoEnumerate = true;
    a->minOctet = 30;
    registry.adapters = {a, b};
    // Saves the settings of every adapter as one set on the stack.
    registry.pushAdapters();
    ASSERT_EQ(registry.adapterSets.size(), 1u);

    // The wizard changes settings, and a re-sort changes the order.
    a->autoEnumerate = false;
    a->minOctet = 99;
    b->flowControl = 2;
    b->ip = inet_addr("10.88.0.2"); // not a setting: stays
    std::swap(registry.adapters[0], registry.adapters[1]);

    std::unique_lock<std::shared_mutex> guard(registry.lock);
    // Sets are matched by device name, so the swapped order does not matter. autoEnumerate,
    // minOctet and flowControl go back (b's flowControl returns to 0), while the ip, which is not
    // a setting, keeps its new value.
    auto restored = registry.restoreLastNoLock();
    EXPECT_EQ(restored.size(), 2u);
    EXPECT_TRUE(a->autoEnumerate);
    EXPECT_EQ(a->minOctet, 30);
    EXPECT_EQ(b->flowControl, 0);
    EXPECT_EQ(b->ip, inet_addr("10.88.0.2"));
    EXPECT_TRUE(registry.adapterSets.empty());
    EXPECT_TRUE(registry.restoreLastNoLock().empty()); // empty stack: nothing happens
    EXPECT_EQ(a->minOctet, 30);

    // The wizard succeeds: the saved set is dropped and its changes stay.
    guard.unlock();
    registry.pushAdapters();
    a->minOctet = 77;
    guard.lock();
    registry.dropLast();
    EXPECT_TRUE(registry.adapterSets.empty());
    EXPECT_EQ(a->minOctet, 77);
    registry.dropLast(); // empty stack: nothing happens
    EXPECT_TRUE(registry.adapterSets.empty());
    EXPECT_EQ(a->minOctet, 77);
}

TEST(AdapterRegistry, AFullAdapterSetStackRefusesMorePushesSoUnclosedWizardsCannotGrowIt)
{
    test::HubRecorder hub;
    AdapterRegistry registry;
    registry.adapters = {makeAdapter("eth0", "10.77.0.1", "255.255.255.0")};
    // Three pushes beyond maxAdapterSets, and each one refused is expected to log one line.
    for (std::size_t i = 0; i < AdapterRegistry::maxAdapterSets + 3; ++i)
        registry.pushAdapters();
    EXPECT_EQ(registry.adapterSets.size(), AdapterRegistry::maxAdapterSets);
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Adapter settings not saved: 8 sets are saved already"), 3);

    // Room again once one is taken off.
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    // After one set is dropped, one more push fits without a new log line.
    registry.dropLast();
    guard.unlock();
    registry.pushAdapters();
    EXPECT_EQ(registry.adapterSets.size(), AdapterRegistry::maxAdapterSets);
    EXPECT_EQ(hub.logTexts().size(), texts.size());
}

// The I/O service a monitor would give the registry's tile probe, and nothing else. It belongs to
// the test, so that it outlives the registry.
class ProbeService : public TileMonitor {
public:
    // Shares ownership of the I/O service, so the service outlives the registry that holds this
    // monitor.
    explicit ProbeService(std::shared_ptr<IoService> io) : io_(std::move(io)) {}
    std::shared_ptr<IoService> ioService() const override { return io_; }
    // Replies are ignored, because only the probe's lifetime is under test.
    void handleTileReply(AdapterRegistry&, const UdpEndpoint&, const std::uint8_t*, std::size_t) override {}

private:
    std::shared_ptr<IoService> io_;
};

TEST(AdapterRegistry, AProbeStillRunningIsJoinedBeforeItsRegistryGoesSoItNeverOutlivesIt)
{
    HubRecorder hub; // the probe's device cannot bind to an interface that does not exist
    const std::shared_ptr<IoService> io = IoService::start(2);
    auto adapter = makeAdapter("tavnoprobe0", "10.255.77.1", "255.255.255.0");
    adapter->hasTiles = true; // no tile answers there: the probe clears it when it ends, 0.3 s on
    {
        AdapterRegistry registry;
        registry.healthMonitor = std::make_unique<ProbeService>(io);
        registry.adapters = {adapter};
        // The registry leaves scope right after the probe starts. Its destruction has to wait for
        // the probe, which clears hasTiles when it ends, so hasTiles being false afterwards shows
        // that the probe was joined.
        ASSERT_TRUE(registry.startFindTiles());
    }
    EXPECT_FALSE(adapter->hasTiles) << "the registry went while its probe was still asking";
    // The service is stopped only after the registry and its probe are gone.
    io->stop();
}

TEST(AdapterRegistry, ReadsAndWatchesATestNamespace)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create a network namespace";
    TestNetNamespace ns;
    const std::vector<std::vector<std::string>> setup = {
        {"link", "add", "t1", "type", "veth", "peer", "name", "t1p"},
        {"link", "add", "t0", "type", "veth", "peer", "name", "t0p"},
        {"address", "add", "192.168.50.2/24", "dev", "t1"},
        {"address", "add", "10.77.0.1/24", "dev", "t0"},
        {"link", "set", "t1", "alias", "Office"},
        {"link", "set", "t0", "up"},
        {"link", "set", "t0p", "up"},
        {"link", "set", "t1", "up"},
        {"link", "set", "t1p", "up"},
        {"route", "add", "default", "via", "192.168.50.1", "dev", "t1"},
    };
    for (const auto& step : setup) {
        auto result = ns.ip(step);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    // Runs this binary again inside the namespace with only the inner tests selected; both of them
    // have to pass.
    auto inside = ns.runSelf("AdapterRegistryInNamespace.*");
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 2 tests"), std::string::npos) << inside.output;
}


TEST(AdapterRegistryInNamespace, ReadsAndSortsTheTileNetworkFirst)
{
    TAV_REQUIRE_TEST_NAMESPACE("AdapterRegistry.ReadsAndWatchesATestNamespace");
    AdapterRegistry registry;
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    // Reads the system's interfaces while holding the exclusive lock.
    ASSERT_TRUE(registry.readAdapters());
    // t0 is tile-compatible; the rest by friendly name (empty first), then device name.
    EXPECT_EQ(order(registry), (std::vector<std::string>{"t0", "t0p", "t1p", "t1"}));
    for (std::size_t i = 0; i < registry.adapters.size(); ++i)
        EXPECT_EQ(registry.adapters[i]->index, static_cast<std::int32_t>(i));
    auto t0 = registry.adapters[0];
    EXPECT_TRUE(t0->present);
    EXPECT_EQ(t0->ip, inet_addr("10.77.0.1"));
    EXPECT_EQ(t0->interfaceRow.index, static_cast<int>(if_nametoindex("t0")));
    EXPECT_EQ(t0->interfaceRow.baseReachableTimeMs, 30000u);
    ASSERT_TRUE(t0->adapterInfo);
    EXPECT_EQ(t0->adapterInfo->index, t0->interfaceRow.index);
    auto t1 = registry.adapters[3];
    EXPECT_EQ(t1->friendlyName, "Office");
    EXPECT_EQ(t1->gateway, inet_addr("192.168.50.1"));
    // t1 has a gateway, which keeps it from being tile-compatible.
    EXPECT_FALSE(t1->tileCompatible());
    // Read once: a second call leaves the list alone.
    EXPECT_TRUE(registry.readAdapters());
    EXPECT_EQ(registry.adapters.size(), 4u);
}

TEST(AdapterRegistryInNamespace, WatchReportsAddressAndPresenceChanges)
{
    TAV_REQUIRE_TEST_NAMESPACE("AdapterRegistry.ReadsAndWatchesATestNamespace");
    AdapterRegistry registry;
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.readAdapters());
    }
    auto t0 = registry.adapterBySystemName("t0");
    ASSERT_TRUE(t0);
    // With autoEnumerate set, each change to t0 should also count as autoChanged, which check
    // expects to equal changed.
    t0->autoEnumerate = true;

    HubRecorder recorder("watch", true);
    auto ip = [](std::vector<std::string> args) {
        auto result = runCommand("ip", args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    // Clears the recorded log, runs one change check, then compares the logged texts and both
    // change flags.
    auto check = [&](std::vector<std::string> expected, bool changed) {
        recorder.clear();
        AdapterChanges changes = registry.checkAdapterChanges();
        EXPECT_EQ(recorder.logTexts(), expected);
        EXPECT_EQ(changes.changed, changed);
        EXPECT_EQ(changes.autoChanged, changed);
    };

    check({}, false);
    ip({"address", "del", "10.77.0.1/24", "dev", "t0"});
    // Without an address the mask is gone too.
    check({"Adapter: t0 has lost its ip address!", "Adapter: t0 sub-net mask changed!"}, true);
    EXPECT_EQ(t0->ip, 0u);
    check({}, false);
    ip({"address", "add", "10.77.0.1/24", "dev", "t0"});
    check({"Adapter: t0 has just got an ip address!", "Adapter: t0 sub-net mask changed!"}, true);
    EXPECT_EQ(t0->ip, inet_addr("10.77.0.1"));

    // Deleting t0 also removes its veth peer t0p, so the pair is re-created below.
    ip({"link", "del", "t0"});
    check({"Adapter: t0 has disappeared..."}, true);
    EXPECT_FALSE(t0->present);
    // Staying absent is no change: a running engine must not be stopped at every check.
    check({}, false);

    ip({"link", "add", "t0", "type", "veth", "peer", "name", "t0p"});
    ip({"address", "add", "10.77.0.1/24", "dev", "t0"});
    // The address is already back before the check, so the return of t0 is reported in one line,
    // without a separate address message.
    check({"Adapter: t0 has ressurrected..."}, true);
    EXPECT_TRUE(t0->present);
    // The re-created interface has a new kernel index; the adapter follows it.
    EXPECT_EQ(t0->interfaceRow.index, static_cast<int>(if_nametoindex("t0")));
    EXPECT_EQ(t0->adapterInfo->index, t0->interfaceRow.index);
    check({}, false);
}
