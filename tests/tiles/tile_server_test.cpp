// The tile server's receive loop on loopback: its port, its error path, which pauses with a
// timer (never on an I/O thread) and ends once shut-down has cleared `running`, and its shut-down.
#include "remote/health_monitor.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/udp_device.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using namespace tavrel;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::string> errorLines(const test::HubRecorder& hub)
{
    std::vector<std::string> lines;
    for (const std::string& text : hub.logTexts())
        if (text.rfind("Error: ", 0) == 0)
            lines.push_back(text);
    return lines;
}

// Waits until the hub has seen `count` error lines; returns when the last one came.
Clock::time_point awaitErrors(const test::HubRecorder& hub, std::size_t count, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (errorLines(hub).size() < count && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Clock::now();
}

std::size_t receivedLines(const test::HubRecorder& hub)
{
    std::size_t count = 0;
    for (const std::string& text : hub.logTexts())
        count += text.rfind("< 127.0.0.1 ", 0) == 0 ? 1 : 0;
    return count;
}

bool awaitReceived(const test::HubRecorder& hub, std::size_t count)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (receivedLines(hub) < count && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return receivedLines(hub) >= count;
}

struct TraceOn {
    TraceOn() { protocolTrace = true; }
    ~TraceOn() { protocolTrace = false; }
};

std::vector<std::uint8_t> statsRequest()
{
    std::vector<std::uint8_t> bytes(kAnybodyThereSize);
    buildAnybodyThere(bytes.data(), bytes.size(), anybodyThereArgument::Status, 1, kAllTileIds);
    return bytes;
}

// A registry of its own with a running tile server, stopped and deleted at the end.
struct OwnTileServer {
    OwnTileServer()
    {
        registry.healthMonitor = std::make_unique<HealthMonitor>();
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        registry.startTileServer();
    }
    ~OwnTileServer()
    {
        registry.stopTileServer();
        registry.deleteTileServer();
    }
    UdpEndpoint endpoint() const
    {
        return UdpEndpoint(0x7F000001, registry.tileServer->localPort());
    }

    AdapterRegistry registry;
};

} // namespace

TEST(TileServer, BindsAnEphemeralPortAndRetriesAfterAnErrorWithATimerSoNoIoThreadSleeps)
{
    AdapterRegistry registry;
    registry.healthMonitor = std::make_unique<HealthMonitor>();
    test::HubRecorder hub("tile server", true);
    {
        std::unique_lock<std::shared_mutex> guard(registry.lock);
        ASSERT_TRUE(registry.startTileServer());
        ASSERT_TRUE(registry.startTileServer()); // once only
    }
    ASSERT_TRUE(registry.tileServer);
    const std::uint16_t port = registry.tileServer->localPort();
    EXPECT_NE(port, 0);
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Tile server bound to port " + std::to_string(port)), 1);

    // Closing the socket under the running loop ends its receive with an error.
    registry.tileServer->close();
    const auto first = awaitErrors(hub, 1, std::chrono::seconds(5));
    ASSERT_EQ(errorLines(hub).size(), 1u);

    // The pause leaves the device's strand free: work queued on it does not wait 2 s.
    const auto before = Clock::now();
    registry.tileServer->close();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));

    // After the pause the loop tries again (and fails again on the closed socket).
    const auto second = awaitErrors(hub, 2, std::chrono::seconds(6));
    ASSERT_GE(errorLines(hub).size(), 2u);
    EXPECT_GE(second - first, std::chrono::milliseconds(1500));

    // Shut-down: the loop ends.
    registry.stopTileServer();
    const std::size_t seen = errorLines(hub).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(errorLines(hub).size(), seen);
    registry.deleteTileServer();
    EXPECT_FALSE(registry.tileServer);
    EXPECT_FALSE(static_cast<HealthMonitor&>(*registry.healthMonitor).running());
}

TEST(TileServer, WithoutAHealthMonitorItIsUnavailableInsteadOfBuiltOnNoService)
{
    AdapterRegistry registry;
    test::HubRecorder hub("tile server", true);
    std::unique_lock<std::shared_mutex> guard(registry.lock);
    EXPECT_TRUE(registry.startTileServer());
    EXPECT_FALSE(registry.tileServer);
    EXPECT_EQ(hub.logTexts(),
              std::vector<std::string>{"Tile server: the health monitor is not running, tile server is unavailable..."});
}

TEST(TileServer, ATileServerOfItsOwnRegistryKeepsReceiving)
{
    test::HubRecorder hub("tile server own", true);
    TraceOn trace;
    OwnTileServer server;
    test::LoopbackPeer tile;
    // Not from a tile network: each datagram is dropped, and the next receive is posted all the same.
    for (std::size_t i = 1; i <= 3; ++i) {
        tile.sendTo(statsRequest(), server.endpoint());
        ASSERT_TRUE(awaitReceived(hub, i)) << "datagram " << i << " never reached the tile server";
    }
}

TEST(TileServer, ShutDownWhileAReplyWaitsForTheRegistryLockDoesNotDeadlock)
{
    test::HubRecorder hub("tile server shut-down", true);
    TraceOn trace;
    auto server = std::make_unique<OwnTileServer>();
    AdapterRegistry& registry = server->registry;
    test::LoopbackPeer tile;

    // Another thread (the status tick, say) holds the lock while a reply comes in: the reply's
    // handler waits for it on the tile server's strand.
    std::unique_lock<std::shared_mutex> busy(registry.lock);
    tile.sendTo(statsRequest(), server->endpoint());
    ASSERT_TRUE(awaitReceived(hub, 1));
    auto shutDown = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        server.reset();
        return Clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    busy.unlock();
    // Shut-down waits for the lock holder only: not for the 2 s after which a device gives up on
    // its strand, and never for ever.
    ASSERT_EQ(shutDown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_LT(shutDown.get(), std::chrono::milliseconds(1800));
    EXPECT_TRUE(errorLines(hub).size() <= 1u); // the receive that the close ended
}

TEST(TileServer, AStopSaysNothingOfTheReceiveItEnds)
{
    test::HubRecorder hub("tile server stop", true);
    OwnTileServer server;
    server.registry.stopTileServer();
    // The close's cancelled receive completes at once; a line from it would come within this.
    awaitErrors(hub, 1, std::chrono::seconds(2));
    EXPECT_TRUE(errorLines(hub).empty()) << errorLines(hub).front();
}

TEST(TileServer, AFailedBindLogsItsHistoricLineNamingPort6)
{
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root for a network namespace";
    test::TestNetNamespace ns;
    std::vector<std::string> texts;
    const std::string entered = test::runInNetNamespace(ns.name(), [&] {
        // The namespace's one ephemeral port is taken, so the bind to any free port fails.
        std::ofstream("/proc/sys/net/ipv4/ip_local_port_range") << "40000 40000";
        boost::asio::io_context context;
        boost::asio::ip::udp::socket holder(context, {boost::asio::ip::address_v4::any(), 40000});
        AdapterRegistry registry;
        registry.healthMonitor = std::make_unique<HealthMonitor>();
        test::HubRecorder hub("tile server", true);
        {
            std::unique_lock<std::shared_mutex> guard(registry.lock);
            EXPECT_TRUE(registry.startTileServer());
        }
        registry.stopTileServer();
        registry.deleteTileServer();
        texts = hub.logTexts();
    });
    ASSERT_EQ(entered, "");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Binding error to port 6, tile server is unavailable..."), 1);
}
