/*
 * Tests the UDP device used to reach the tiles, with loopback peers standing in for tiles, and the
 * free logging and address helpers beside it. Most tests use an IoThreads pair so an io service
 * runs on background threads. The device sends first, which binds it to an ephemeral port, and the
 * peer replies to the sender address it saw. A timed receive is checked for each way it can end:
 * data, time-out, a stopped context, a context that never runs, and a call from an io thread, with
 * no read left pending afterwards. The adapter registry and protocolTrace are process-wide, so
 * tests that change them restore them before they return.
 */
#include "tiles/udp_device.h"

#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "remote/health_monitor.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/io_service.h"
#include "tiles/packet_format.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::IoThreads;
using tavrel::test::LoopbackPeer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Builds a status AnybodyThere request of kAnybodyThereSize bytes from firstId across kAllTileIds.
// The tests use it as an ordinary outgoing packet whose bytes they can compare.
std::vector<std::uint8_t> anybodyThere(std::uint16_t firstId)
{
    std::vector<std::uint8_t> bytes(kAnybodyThereSize);
    buildAnybodyThere(bytes.data(), bytes.size(), anybodyThereArgument::Status, firstId, kAllTileIds);
    return bytes;
}

// Scoped switch for the process-wide protocolTrace flag, so a failing assertion still turns
// tracing off for later tests.
struct TraceOn {
    TraceOn() { protocolTrace = true; }
    ~TraceOn() { protocolTrace = false; }
};

// Steady-clock milliseconds since `since`, truncated toward zero by duration_cast.
long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

// send goes to targetEndpoint, while sendTo goes to the endpoint it is given and carries only the
// count asked for (5 of the packet's bytes here). A second open() must not rebind the socket,
// which the peer sees as an unchanged source endpoint.
TEST(UdpDevice, SendAndSendToDeliverTheCallersBytes)
{
    IoThreads io;
    LoopbackPeer target, other;
    // The last argument opens the device at construction. Passing false, as in the next test,
    // leaves isOpen() false.
    UdpDevice device(io.service, kLoopback, target.port(), true);
    ASSERT_TRUE(device.isOpen());
    EXPECT_EQ(device.kind(), 2);
    EXPECT_EQ(device.targetEndpoint, target.endpoint());

    const auto packet = anybodyThere(3);
    EXPECT_TRUE(device.send(packet.data(), packet.size()));
    auto got = target.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, packet);

    EXPECT_TRUE(device.sendTo(packet.data(), 5, other.endpoint()));
    got = other.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, std::vector<std::uint8_t>(packet.begin(), packet.begin() + 5));

    // Opening it again keeps its socket, and with it the port the tiles answer to.
    const UdpEndpoint from = got->sender;
    EXPECT_TRUE(device.open());
    EXPECT_TRUE(device.sendTo(packet.data(), packet.size(), other.endpoint()));
    got = other.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sender, from);
}

// A closed device still reports success from send, but it puts nothing on the wire and writes no
// log line.
TEST(UdpDevice, SendOnAClosedDeviceIsDroppedSilently)
{
    IoThreads io;
    LoopbackPeer target;
    HubRecorder recorder("udp-closed", true);
    UdpDevice device(io.service, kLoopback, target.port(), false);
    EXPECT_FALSE(device.isOpen());
    const auto packet = anybodyThere(0);
    EXPECT_TRUE(device.send(packet.data(), packet.size()));
    EXPECT_FALSE(target.receive(100));
    EXPECT_TRUE(recorder.logTexts().empty());
}

TEST(UdpDevice, TimedReceiveReturnsMinusOneOnSilenceAndLeavesNothingPending)
{
    IoThreads io;
    LoopbackPeer tile;
    UdpDevice device(io.service, kLoopback, tile.port(), true);
    const auto packet = anybodyThere(0);
    device.send(packet.data(), packet.size()); // binds the device to its ephemeral port
    auto request = tile.receive();
    ASSERT_TRUE(request);

    const auto start = Clock::now();
    // A 20 ms time-out. The 15 ms floor allows for clock granularity, and the 3000 ms ceiling
    // allows for a loaded machine.
    EXPECT_EQ(device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 20), -1);
    const long waited = elapsedMs(start);
    EXPECT_GE(waited, 15);
    EXPECT_LT(waited, 3000);

    // A receive left pending by the time-out would swallow this reply.
    tile.sendTo({0xEF, 0xBE, 0x0C, 0x00, 1, 2, 7, 0, 7, 0, 9}, request->sender);
    // The reply is 11 bytes, so receive returns 11, its last byte 9 sits at index 10, and
    // senderEndpoint now holds the peer.
    EXPECT_EQ(device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 5000), 11);
    EXPECT_EQ(device.receiveBuffer()[10], 9);
    EXPECT_EQ(device.senderEndpoint, tile.endpoint());
}

// A receive waiting 600000 ms must return -1 once io.stop() halts the context, well within the 10
// s given to the future. The 50 ms sleep lets the receive start before the stop.
TEST(UdpDevice, TimedReceiveReturnsWhenTheIoContextStops)
{
    IoThreads io;
    LoopbackPeer tile;
    UdpDevice device(io.service, kLoopback, tile.port(), true);
    auto waiting = std::async(std::launch::async, [&] {
        return device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 600000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io.stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);
}

// No thread ever runs this context, so nothing can complete a read. The timed receive must still
// give -1 after 10 ms, and the destructor must not wait on the outstanding startReceive. The 30 s
// bound on the future turns a hang into a failure.
TEST(UdpDevice, NothingRunningTheIoContextNeverHangsReceiveOrDestruction)
{
    auto idle = IoService::create(); // never run
    auto done = std::async(std::launch::async, [&] {
        UdpDevice device(idle, kLoopback, 6, true);
        device.startReceive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize);
        return device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 10);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(done.get(), -1);
}

// A timed-out receive must withdraw its read even though no thread has run yet. If it did not, the
// read would complete later into `stale`. The check is that `stale` keeps its 0xAA bytes while the
// next receive gets the 3-byte datagram.
TEST(UdpDevice, AReceiveThatNothingCompletedIsWithdrawnBeforeItReturns)
{
    auto io = IoService::create(); // no thread runs it yet
    LoopbackPeer tile;
    UdpDevice device(io, kLoopback, tile.port(), true);
    const auto hello = anybodyThere(0);
    device.send(hello.data(), hello.size()); // binds the device to its ephemeral port
    auto request = tile.receive();
    ASSERT_TRUE(request);

    std::vector<std::uint8_t> stale(64, 0xAA);
    EXPECT_EQ(device.receive(stale.data(), stale.size(), 10), -1);

    // Threads come; a datagram follows. A receive left behind would take it into the stale buffer.
    io->startThreads(2);
    tile.sendTo({1, 2, 3}, request->sender);
    EXPECT_EQ(device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 5000), 3);
    EXPECT_EQ(stale, std::vector<std::uint8_t>(64, 0xAA));
}

// Posted onto an io thread, receive returns -1 at once instead of waiting 600000 ms on a
// completion that only that thread could deliver. The 30 s bound catches a hang.
TEST(UdpDevice, ReceiveOnAnIoThreadIsRefusedRatherThanBlockingTheThreadThatMustCompleteIt)
{
    IoThreads io;
    UdpDevice device(io.service, kLoopback, 6, true);
    std::promise<int> result;
    boost::asio::post(io.service->context(), [&] {
        result.set_value(device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 600000));
    });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), -1);
}

// startReceive arms one read only. The handler calls it again for the next datagram, so three
// datagrams give three calls, in the order sent (first bytes 1, 2, 3), each from the tile's
// endpoint.
TEST(UdpDevice, ReceiveLoopDeliversEveryDatagramToItsHandler)
{
    IoThreads io;
    LoopbackPeer tile;
    UdpDevice device(io.service, kLoopback, tile.port(), true);
    // Port 0 lets the system pick the port before the read is armed.
    ASSERT_TRUE(device.bind(UdpEndpoint(0x7F000001, 0)));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> firstBytes;
    std::vector<UdpEndpoint> senders;
    device.receiveHandler = [&](const UdpEndpoint& sender, std::uint8_t* buffer, std::size_t count) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            senders.push_back(sender);
            firstBytes.push_back(count > 0 ? buffer[0] : 0);
        }
        changed.notify_all();
        // Without re-arming here, only the first datagram would reach the handler.
        device.startReceive(buffer, UdpDevice::kReceiveBufferSize); // the handler re-arms
    };
    device.startReceive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize);

    // Where the device listens: a datagram to the tile tells the tile the port.
    const auto hello = anybodyThere(0);
    device.send(hello.data(), hello.size());
    auto request = tile.receive();
    ASSERT_TRUE(request);
    for (std::uint8_t i = 1; i <= 3; ++i)
        tile.sendTo({i, 0, 0}, request->sender);

    std::unique_lock<std::mutex> lock(mutex);
    // Waits up to 10 s for three arrivals; wait_for re-checks the predicate under the mutex after
    // each notify.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return senders.size() == 3; }));
    EXPECT_EQ(firstBytes, (std::vector<std::uint8_t>{1, 2, 3}));
    for (const auto& s : senders)
        EXPECT_EQ(s, tile.endpoint());
}

// The device goes out of scope with handlers set and a read outstanding. The 50 ms sleep
// afterwards gives any late completion time to run, and neither receiveHandler nor errorHandler
// may be called.
TEST(UdpDevice, DestroyingADeviceWithAnOutstandingReceiveCallsNothingBack)
{
    IoThreads io;
    std::atomic<int> calls{0};
    {
        UdpDevice device(io.service, kLoopback, 6, true);
        device.bind(UdpEndpoint(0x7F000001, 0));
        device.receiveHandler = [&](const UdpEndpoint&, std::uint8_t*, std::size_t) { ++calls; };
        device.errorHandler = [&](const UdpEndpoint&, const std::error_code&) { ++calls; };
        device.startReceive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 0);
}

// With tracing on, one sent and one received packet give exactly two records. The sent line starts
// with "> " at Info and the received line with "< " at Notice, each with the address, the tile id
// and the packet type name.
TEST(UdpDevice, ProtocolTraceLogsSentAndReceivedPackets)
{
    IoThreads io;
    LoopbackPeer tile;
    HubRecorder recorder("udp-trace", true);
    TraceOn trace;
    UdpDevice device(io.service, kLoopback, tile.port(), true);

    const auto request = anybodyThere(0);
    device.send(request.data(), request.size());
    auto got = tile.receive();
    ASSERT_TRUE(got);
    // A HeyYou reply of kHeyYouSize bytes; the received line's "Tile: 5" comes from the header's
    // firstId.
    std::vector<std::uint8_t> reply(kHeyYouSize, 0);
    PacketHeader header;
    header.type = static_cast<std::uint16_t>(PacketType::HeyYou);
    header.firstId = 5;
    header.write(reply.data());
    tile.sendTo(reply, got->sender);
    ASSERT_EQ(device.receive(device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 5000),
              static_cast<int>(kHeyYouSize));

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "> 127.0.0.1 Tile: 0 Type: AnybodyThere");
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[1].text, "< 127.0.0.1 Tile: 5 Type: HeyYou");
    EXPECT_EQ(records[1].level, LogLevel::Notice);
}

// The full packet logs one Info line, showing the address without its port. The 9-byte call writes
// nothing, so only one record results.
TEST(UdpDevice, LogPacketLinesAndShortDatagrams)
{
    HubRecorder recorder("udp-logpacket", true);
    const auto packet = anybodyThere(0);
    const UdpEndpoint broadcast = UdpEndpoint::fromText("10.0.0.255", 6);
    logPacket(broadcast, packet.data(), packet.size(), true);
    logPacket(broadcast, packet.data(), 9, true);
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "> 10.0.0.255 Tile: 0 Type: AnybodyThere");
    EXPECT_EQ(records[0].level, LogLevel::Info);
}

namespace {

// The host-order address from the text, put into network order with htonl, which is the order
// these tests store in Adapter ip, mask and proxy.
std::uint32_t networkOrder(const char* dotted) { return htonl(UdpEndpoint::fromText(dotted, 0).ipv4()); }

// An adapter in the process-wide registry for the length of a test.
struct RegisteredAdapter {
    // Adds the adapter under the registry's exclusive lock. The destructor removes that same
    // pointer, so the registry gets back its earlier contents even when an assertion fails.
    RegisteredAdapter(const char* ip, const char* mask, std::uint32_t proxy = 0) : adapter(std::make_shared<Adapter>())
    {
        adapter->ip = networkOrder(ip);
        adapter->mask = networkOrder(mask);
        adapter->proxy = proxy;
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters.push_back(adapter);
    }
    ~RegisteredAdapter()
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        auto& list = adapterRegistry().adapters;
        list.erase(std::remove(list.begin(), list.end(), adapter), list.end());
    }
    std::shared_ptr<Adapter> adapter;
};

} // namespace

TEST(UdpDevice, UnexpectedPacketOnlyFromOutsideEveryAdapterSubnet)
{
    HubRecorder recorder("udp-unexpected", true);
    const UdpEndpoint stranger = UdpEndpoint::fromText("192.168.7.9", 6);
    const UdpEndpoint tile = UdpEndpoint::fromText("10.1.2.3", 6);

    unexpectedPacket(stranger, nullptr, 0);
    {
        RegisteredAdapter tiles("10.1.0.1", "255.255.0.0");
        unexpectedPacket(tile, nullptr, 0);
        unexpectedPacket(stranger, nullptr, 0);
        unexpectedPacket(UdpEndpoint::fromText("::1", 6), nullptr, 0);
    }

    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.text, "Hmmm recieved an unexpected packet from: 192.168.7.9");
        EXPECT_EQ(r.level, LogLevel::Plain);
    }
}

TEST(UdpDevice, LogUdpErrorNamesSenderAndError)
{
    HubRecorder recorder("udp-error", true);
    // The line is "Error: ", then the address without its port, then ", " and the error's message.
    const std::error_code error(ECONNREFUSED, std::system_category());
    logUdpError(UdpEndpoint::fromText("10.1.2.3", 6), error);
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Error: 10.1.2.3, " + error.message());
    EXPECT_EQ(records[0].level, LogLevel::Plain);
}

TEST(UdpDevice, AdapterDeviceRunsOnTheHealthMonitorsContext)
{
    Adapter adapter;
    adapter.ip = networkOrder("10.1.0.1");
    adapter.mask = networkOrder("255.255.0.0");
    ASSERT_FALSE(adapterRegistry().ioService());
    EXPECT_THROW(UdpDevice{adapter}, std::runtime_error);

    adapterRegistry().replaceHealthMonitor(std::make_unique<HealthMonitor>());
    {
        UdpDevice device(adapter);
        EXPECT_TRUE(device.isOpen());
        EXPECT_EQ(device.ioService(), adapterRegistry().ioService());
        EXPECT_EQ(device.targetEndpoint, UdpEndpoint::fromText("10.1.255.255", 6));
        adapter.proxy = networkOrder("10.1.0.200");
        UdpDevice proxied(adapter);
        EXPECT_EQ(proxied.targetEndpoint, UdpEndpoint::fromText("10.1.0.200", 6));
    }
    adapterRegistry().replaceHealthMonitor(nullptr);
}

TEST(UdpDevice, AdapterTargetIsTheProxyOrTheDirectedBroadcast)
{
    const auto n = [](const char* text) { return htonl(UdpEndpoint::fromText(text, 0).ipv4()); };
    const auto text = [](std::uint32_t host) { return UdpEndpoint(host, 0).addressText(); };
    EXPECT_EQ(text(adapterTargetAddress(n("10.1.0.1"), n("255.255.0.0"), 0)), "10.1.255.255");
    EXPECT_EQ(text(adapterTargetAddress(n("10.1.0.1"), n("255.255.0.0"), n("10.1.0.200"))), "10.1.0.200");
    EXPECT_EQ(text(adapterTargetAddress(n("10.77.0.1"), n("255.255.255.0"), 0)), "10.77.0.255");
}

// The base Device has kind 0, and its receive gives -1 even with a null buffer. displayName
// returns name until setDisplayName gives it its own text.
TEST(UdpDevice, DisplayNameFallsBackToName)
{
    Device plain;
    EXPECT_EQ(plain.kind(), 0);
    EXPECT_EQ(plain.receive(nullptr, 0, 10), -1);
    plain.name = "tiles";
    EXPECT_EQ(plain.displayName(), "tiles");
    plain.setDisplayName("Adapter A");
    EXPECT_EQ(plain.displayName(), "Adapter A");
}

// An unknown interface makes bindToInterface return false and log exactly one Error line.
// rfind(..., 0) == 0 checks that the line starts with "UDP Error: ".
TEST(UdpDevice, BindToUnknownInterfaceFailsWithALogLine)
{
    IoThreads io;
    HubRecorder recorder("udp-bind", true);
    UdpDevice device(io.service, kLoopback, 6, true);
    EXPECT_FALSE(device.bindToInterface("tavnosuch0"));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].level, LogLevel::Error);
    EXPECT_EQ(recorder.records()[0].text.rfind("UDP Error: ", 0), 0u);
}
