/*
 * Tests WmiNetStats: how counter instance names map to registry adapters, how misses are cached,
 * how byte figures become per-cent load, and reading link speed, duplex and load from real veth
 * interfaces. The interface test runs in two steps. The outer test, run as root, builds the
 * interfaces in private network namespaces and re-runs this binary there, filtered to
 * WmiNetStatsInNamespace. That inner test then reads them.
 */
#include "tiles/wmi_net_stats.h"

#include "shell/objects/adapter_qml.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace tavrel;
using platform::InterfaceLoadSample;
using tavrel::test::runningAsRoot;
using tavrel::test::TestNetNamespace;

namespace {

// Adds an adapter whose deviceName and description are both `description`. autoEnumerate false
// marks a network the load figures must leave alone.
std::shared_ptr<Adapter> addAdapter(AdapterRegistry& registry, const std::string& description, bool autoEnumerate = true)
{
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = description;
    adapter->description = description;
    adapter->autoEnumerate = autoEnumerate;
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    registry.adapters.push_back(adapter);
    return adapter;
}

} // namespace

TEST(WmiNetStats, InstanceNamesMatchMangledDescriptions)
{
    AdapterRegistry registry;
    auto plain = addAdapter(registry, "eth0");
    auto numbered = addAdapter(registry, "Net(A) Adapter #2");
    auto slashed = addAdapter(registry, "Port 1/2");
    auto backslashed = addAdapter(registry, "Dock\\1");
    WmiNetStats stats;
    const std::vector<std::pair<std::string, std::shared_ptr<Adapter>>> cases = {
        {"eth0", plain},
        {"Net[A] Adapter _2", numbered},
        {"Port 1_2", slashed},
        {"Dock_1", backslashed},
        // The counter never shows the unmangled form.
        {"Net(A) Adapter #2", nullptr},
        {"Port 1/2", nullptr},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(stats.adapterForInstance(name, registry), expected) << name;
}

// A miss is cached as nullptr under its name, so the registry is not searched again for it until
// clearCache.
TEST(WmiNetStats, NameWithoutAdapterIsCachedUntilCleared)
{
    AdapterRegistry registry;
    WmiNetStats stats;
    EXPECT_EQ(stats.adapterForInstance("late", registry), nullptr);
    ASSERT_EQ(stats.instanceCache.count("late"), 1u);
    EXPECT_EQ(stats.instanceCache.at("late"), nullptr);

    // The second lookup answers from the cache: an adapter added since is not seen.
    auto late = addAdapter(registry, "late");
    EXPECT_EQ(stats.adapterForInstance("late", registry), nullptr);

    stats.clearCache();
    EXPECT_TRUE(stats.instanceCache.empty());
    EXPECT_EQ(stats.adapterForInstance("late", registry), late);
    // A fresh object (one per health-monitor reading) starts with an empty cache.
    EXPECT_TRUE(WmiNetStats().instanceCache.empty());
}

// Load is the third figure times 800 over the fourth: 12500000 × 800 / 1000000000 = 10. "Tile [1]"
// reaches "Tile (1)" through the mangling. The office adapter (not auto-enumerated) and "nobody"
// (no adapter) leave nothing changed.
TEST(WmiNetStats, LoadIsPerCentOfTheLinkAndOnlyForTileNetworks)
{
    AdapterRegistry registry;
    auto gigabit = addAdapter(registry, "Tile (1)");
    auto unknownSpeed = addAdapter(registry, "tile2");
    auto office = addAdapter(registry, "office", false);
    unknownSpeed->networkLoad = 7.5;
    office->networkLoad = 1.5;

    WmiNetStats stats;
    stats.applyNetworkLoad({{"Tile [1]", "tile1", 12500000, 1000000000},
                            {"tile2", "tile2", 12500000, 0},
                            {"office", "office", 12500000, 1000000000},
                            {"nobody", "nobody", 12500000, 1000000000}},
                           registry);
    EXPECT_DOUBLE_EQ(gigabit->networkLoad, 10.0);
    // An unknown link speed leaves the figure as it was instead of turning it into infinity.
    EXPECT_EQ(unknownSpeed->networkLoad, 7.5);
    EXPECT_EQ(office->networkLoad, 1.5);

    // 10 Gb/s is not cut to 32 bits on the way.
    auto fast = addAdapter(registry, "fast");
    // 10000000000 does not fit in 32 bits; 125000000 × 800 / 10000000000 = 10.
    stats.applyNetworkLoad({{"fast", "fast", 125000000, 10000000000ull}}, registry);
    EXPECT_DOUBLE_EQ(fast->networkLoad, 10.0);
}

TEST(WmiNetStats, ReadsAVethPairInATestNamespace)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to create network namespaces";
    TestNetNamespace ns;
    TestNetNamespace peer;
    const std::vector<std::vector<std::string>> setup = {
        {"link", "add", "t0", "type", "veth", "peer", "name", "t0p"},
        {"link", "set", "t0p", "netns", peer.name()},
        {"address", "add", "10.77.0.1/24", "dev", "t0"},
        {"link", "set", "t0", "up"},
        {"link", "add", "t1", "type", "veth", "peer", "name", "t1p"},
        {"link", "set", "t1", "up"},
        {"link", "set", "t1p", "up"},
    };
    for (const auto& step : setup) {
        auto result = ns.ip(step);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    for (const std::vector<std::string>& step : {std::vector<std::string>{"address", "add", "10.77.0.2/24", "dev", "t0p"},
                                                 std::vector<std::string>{"link", "set", "t0p", "up"}}) {
        auto result = peer.ip(step);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }
    auto inside = ns.runSelf("WmiNetStatsInNamespace.*");
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

TEST(WmiNetStatsInNamespace, TenGigabitLinkAndItsLoad)
{
    TAV_REQUIRE_TEST_NAMESPACE("WmiNetStats.ReadsAVethPairInATestNamespace");
    AdapterRegistry registry;
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        // readAdapters fills the registry from the system's interfaces, under the exclusive lock.
        ASSERT_TRUE(registry.readAdapters());
    }
    auto t0 = registry.adapterBySystemName("t0");
    auto t1 = registry.adapterBySystemName("t1");
    ASSERT_TRUE(t0 && t1);
    // Stale values set first, so the reading is seen to overwrite t0 (auto-enumerated) and to
    // leave t1 alone: t0 gets 10000000000 and full duplex, while t1 keeps 123 and half duplex.
    t0->autoEnumerate = true;
    t0->fullDuplex = false;
    t1->autoEnumerate = false;
    t1->bandwidth = 123;
    t1->fullDuplex = false;
    t1->networkLoad = 1.5;

    // Each change is signalled once on the adapter's QML object; what stays the same, never.
    struct Signals {
        int bandwidth = 0;
        int fullDuplex = 0;
    };
    AdapterQml qml0, qml1;
    Signals on0, on1;
    for (auto [qml, on] : {std::pair{&qml0, &on0}, std::pair{&qml1, &on1}}) {
        QObject::connect(qml, &AdapterQml::bandwidthChanged, [on = on] { ++on->bandwidth; });
        QObject::connect(qml, &AdapterQml::fullDuplexChanged, [on = on] { ++on->fullDuplex; });
    }
    t0->qml = &qml0;
    t1->qml = &qml1;

    WmiNetStats links;
    AdapterList copy;
    {
        std::shared_lock<std::shared_mutex> guard(registry.lock);
        copy = registry.adapters;
    }
    links.readAdapterLinks(copy);
    EXPECT_EQ(t0->bandwidth, 10000000000ull);
    EXPECT_TRUE(t0->fullDuplex);
    EXPECT_EQ(t1->bandwidth, 123u);
    EXPECT_FALSE(t1->fullDuplex);
    // A second reading finds nothing changed, so each counter stays at one change signal for t0
    // and at none for t1.
    links.readAdapterLinks(copy);
    EXPECT_EQ(on0.bandwidth, 1);
    EXPECT_EQ(on0.fullDuplex, 1);
    EXPECT_EQ(on1.bandwidth, 0);
    EXPECT_EQ(on1.fullDuplex, 0);
    t0->qml = nullptr;
    t1->qml = nullptr;

    // A bounded burst of UDP to the peer while the load is sampled. Nothing is asserted about
    // how fast it went; the sample spans at least a second, so the load cannot exceed what
    // the whole burst would be over one second.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr("10.77.0.2");
    std::atomic<bool> done{false};
    std::uint64_t wireBytes = 0;
    // Up to 20000 datagrams of 1000 bytes, 200 µs apart, until done is set. Each accepted send
    // counts its payload plus 42 header bytes. wireBytes is read only after join, which orders the
    // write before the read.
    std::thread sender([&] {
        const std::vector<char> payload(1000, 'x');
        for (int i = 0; i < 20000 && !done; ++i) {
            if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                wireBytes += payload.size() + 8 + 20 + 14; // UDP, IPv4 and Ethernet headers
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    WmiNetStats load;
    load.readNetworkLoad(registry);
    done = true;
    sender.join();
    ::close(fd);

    const double slack = 65536; // ARP, IPv6 link set-up and the like
    // Every byte sent plus the slack, times 8 bits and 100 per cent, over the 10000000000 link, as
    // if all of it fell within one second. t1 is not auto-enumerated and keeps 1.5.
    const double bound = 800.0 / 1e10 * (static_cast<double>(wireBytes) + slack);
    EXPECT_GT(t0->networkLoad, 0.0);
    EXPECT_LE(t0->networkLoad, bound) << wireBytes << " bytes sent";
    EXPECT_EQ(t1->networkLoad, 1.5);
}
