// The idle checks of a tile adapter against the real system of the namespace: a tile's address
// that the ARP table maps to another MAC is a DHCP conflict, and a short ARP reachable time is
// reported with its value.

#include "platform/network_adapters.h"
#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "tests/support/command_output.h"
#include "tests/support/tile_wall.h"
#include "tests/support/wait_for.h"
#include "tests/support/wall_adapter.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/tile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>

using namespace tavrel;

namespace {

// Parses six colon-separated hex fields; if fewer than six parse, the MAC stays as
// default-constructed. Each value is cast to uint8_t, keeping its low byte.
MacAddress macOf(const std::string& text)
{
    MacAddress mac;
    unsigned b[6] = {};
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
        for (int i = 0; i < 6; ++i)
            mac.bytes[i] = static_cast<std::uint8_t>(b[i]);
    return mac;
}

} // namespace

TEST(AdapterChecksWall, ArpConflictAndShortReachableTime)
{
    TAV_REQUIRE_WALL(wall);
    AdapterRegistry& registry = adapterRegistry();
    const auto adapter = test::listedWallAdapter(*wall);
    ASSERT_TRUE(adapter);
    const std::string dev = test::shellQuoted(adapter->deviceName);
    // The kernel's per-interface neighbour setting; its current text is kept so it can be written
    // back at the end.
    const std::string reachablePath = "/proc/sys/net/ipv4/neigh/" + adapter->deviceName + "/base_reachable_time_ms";
    const std::string reachableBefore = test::commandOutput("cat " + test::shellQuoted(reachablePath));

    // The DHCP flag of the interface comes from its setting.
    platform::setDhcpInterfaces({adapter->deviceName});
    const auto savedInfo = adapter->adapterInfo;
    // A failed read gives an empty list, leaving adapterInfo as it was and failing the next
    // assertion.
    for (const auto& info : platform::readNetworkAdapters().value_or(std::vector<platform::NetworkAdapterInfo>{}))
        if (info.deviceName == adapter->deviceName)
            adapter->adapterInfo = std::make_shared<const platform::NetworkAdapterInfo>(info);
    ASSERT_TRUE(adapter->adapterInfo && adapter->adapterInfo->dhcpEnabled);

    const test::WallTile& stolen = wall->tile("0.2");
    // Tiles take their MACs from the wall description, so the ARP entry below is the only
    // mismatch.
    test::adoptWallTiles(adapter, *wall, [](const test::WallTile& w, Tile& tile) { tile.mac = macOf(w.mac); });
    adapter->autoEnumerate = true;
    // Points the stolen tile's IP at a different, locally administered MAC in the ARP table.
    ASSERT_EQ(std::system(("ip neigh replace " + stolen.ip + " lladdr 02:00:00:00:99:99 dev " + dev).c_str()), 0);
    // 10000 ms is the value the check must report as its stat below.
    ASSERT_EQ(std::system(("sysctl -q -w net.ipv4.neigh." + adapter->deviceName + ".base_reachable_time_ms=10000").c_str()),
              0);

    // Clearing the registry first means any entry found later was raised during this test.
    errorRegistry().reset();
    std::atomic<int> passes{0};
    {
        HealthMonitor monitor(nullptr, &registry);
        HealthMonitorHooks h;
        h.engineState = [] { return EngineState::Stopped; };
        h.flushOutgoing = [] { return 0; };
        h.publishOut = [](std::string) { return 0; };
        h.daemonState = [] { return std::pair(true, true); };
        // Each pass of idle checks counts one; waiting for two passes past the current count
        // guarantees at least one full pass after the changes above.
        h.idleChecks = [&] { ++passes; };
        monitor.setHooks(h);
        monitor.checkInterval = 100;
        const int seen = passes.load();
        ASSERT_TRUE(test::waitFor([&] { return passes.load() >= seen + 2; }, 30));
        // The monitor threads are stopped before reading, so no entries change while they are
        // checked.
        monitor.stopThreads();

        std::lock_guard<std::mutex> guard(monitor.registryMutex);
        ErrorRegistry& reg = errorRegistry();
        const ErrorEntry* conflict = reg.find(0x4004, adapter);
        ASSERT_TRUE(conflict && conflict->active);
        // The entry found under 0x4004 must carry exactly the stolen tile's IP as its list stat.
        EXPECT_EQ(std::get<std::vector<std::string>>(conflict->stat), std::vector<std::string>{stolen.ip});
        const ErrorEntry* arp = reg.find(0x4002, adapter);
        ASSERT_TRUE(arp && arp->active);
        EXPECT_EQ(std::get<std::int32_t>(arp->stat), 10000);
        const ErrorEntry* unknown = reg.find(0x4010, adapter);
        // The entry under 0x4010 must not be active for this adapter.
        EXPECT_FALSE(unknown && unknown->active) << "the system knows the adapter";
    }

    std::system(("ip neigh del " + stolen.ip + " dev " + dev).c_str());
    // Restores the reachable time only if it could be read; atoll drops the trailing newline of
    // the cat output.
    if (!reachableBefore.empty())
        std::system(("sysctl -q -w net.ipv4.neigh." + adapter->deviceName +
                     ".base_reachable_time_ms=" + std::to_string(std::atoll(reachableBefore.c_str())))
                        .c_str());
    adapter->autoEnumerate = false;
    adapter->adapterInfo = savedInfo;
    platform::setDhcpInterfaces({});
    {
        // Tiles are cleared under the adapter's exclusive lock, since other threads may read them.
        std::unique_lock<std::shared_mutex> guard(adapter->lock);
        adapter->tiles.clear();
    }
    errorRegistry().reset();
}
