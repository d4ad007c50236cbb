// The transfer threads' sends when the socket's buffer is full: a link slowed down by a token
// bucket (tc tbf) between two namespaces the test makes, a real UDP receiver on the far side.
#include "tests/engine/allocation_counter.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/net_namespace.h"
#include "tests/support/netns_thread.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

constexpr std::uint16_t kPort = 4321;
constexpr std::size_t kLength = 1400;
constexpr std::uint32_t kPackets = 600;

// Datagram i: its number, then bytes that follow from it.
void fillPacket(std::uint8_t* p, std::uint32_t i)
{
    wire::putU32(p, 0, i);
    for (std::size_t k = 4; k < kLength; ++k)
        p[k] = static_cast<std::uint8_t>(i * 31 + k);
}

bool wellFormed(const std::uint8_t* p, std::size_t length)
{
    if (length != kLength)
        return false;
    const std::uint32_t i = wire::getU32(p, 0);
    for (std::size_t k = 4; k < kLength; ++k)
        if (p[k] != static_cast<std::uint8_t>(i * 31 + k))
            return false;
    return i < kPackets;
}

// What one run of kPackets over the slow link came to.
struct SlowLinkRun {
    std::vector<std::uint32_t> received; // numbers of the well-formed datagrams, in arrival order
    std::uint32_t malformed = 0;
    std::size_t allocations = 0;  // by the sending thread while it sent
    std::uint64_t dropped = 0;    // as the device counts them
    std::uint64_t refused = 0;    // as the calls reported them (false, or fewer handed over)
};

// A real-time sender hands the device a frame's buffers, `batch` datagrams to a call, and reuses
// them at once; its sends must be over `deadline` after they start. A link slowed down by a token
// bucket (tc tbf) between two namespaces, a real UDP receiver on the far side that waits until the
// link has been quiet for 2 s, so that nothing still queued somewhere is missed.
SlowLinkRun sendOverSlowLink(std::size_t batch, std::chrono::milliseconds deadline)
{
    SlowLinkRun run;
    TestNetNamespace near;
    TestNetNamespace far;
    EXPECT_EQ(near.addVethPair("rt0", "rt1", "10.79.0.1/24").exitCode, 0);
    EXPECT_EQ(near.ip({"link", "set", "rt1", "netns", far.name()}).exitCode, 0);
    EXPECT_EQ(far.ip({"addr", "add", "10.79.0.2/24", "dev", "rt1"}).exitCode, 0);
    EXPECT_EQ(far.ip({"link", "set", "rt1", "up"}).exitCode, 0);
    // 20 Mbit/s with room to queue: the sender's socket buffer fills long before the queue does.
    const CommandResult slow = runCommand("tc", {"-n", near.name(), "qdisc", "add", "dev", "rt0", "root", "tbf",
                                                 "rate", "20mbit", "burst", "16kb", "limit", "4mb"});
    EXPECT_EQ(slow.exitCode, 0) << slow.output;

    std::atomic<bool> listening{false};
    std::atomic<bool> sending{true};
    std::thread receiver([&] {
        const std::string error = runInNetNamespace(far.name(), [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            int big = 8 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(kPort);
            at.sin_addr.s_addr = htonl(0x0A4F0002);
            bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
            timeval wait{0, 200 * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            listening = true;
            std::uint8_t buffer[2048];
            auto quietSince = std::chrono::steady_clock::now();
            while (sending || std::chrono::steady_clock::now() - quietSince < std::chrono::seconds(2)) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n < 0)
                    continue;
                quietSince = std::chrono::steady_clock::now();
                if (wellFormed(buffer, static_cast<std::size_t>(n)))
                    run.received.push_back(wire::getU32(buffer, 0));
                else
                    ++run.malformed;
            }
            close(fd);
        });
        EXPECT_TRUE(error.empty()) << error;
    });
    while (!listening)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string error = runInNetNamespace(near.name(), [&] {
        IoThreads io;
        UdpDevice device(io.service, 0x0A4F0002, kPort, true);
        ASSERT_TRUE(device.bindToInterface("rt0"));
        std::vector<std::uint8_t> frame(kLength * batch);
        std::vector<UdpDevice::Datagram> datagrams(batch);
        for (std::size_t k = 0; k < batch; ++k)
            datagrams[k] = {frame.data() + k * kLength, kLength, &device.targetEndpoint};
        fillPacket(frame.data(), 0); // warm-up: first-use work of the socket is not the frame's
        device.sendWithin(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        device.sendTo(frame.data(), kLength, device.targetEndpoint);
        {
            AllocationCounter counter;
            device.sendWithin(std::chrono::steady_clock::now() + deadline);
            for (std::uint32_t i = 1; i < kPackets; i += static_cast<std::uint32_t>(batch)) {
                const std::size_t n = std::min<std::size_t>(batch, kPackets - i);
                for (std::size_t k = 0; k < n; ++k)
                    fillPacket(frame.data() + k * kLength, i + static_cast<std::uint32_t>(k));
                if (batch == 1)
                    run.refused += device.sendTo(frame.data(), kLength, device.targetEndpoint) ? 0 : 1;
                else
                    run.refused += n - device.sendBatch(datagrams.data(), n);
                // The frame moves on: the buffers are reused the moment the call returns.
                std::memset(frame.data(), 0xEE, frame.size());
            }
            run.allocations = counter.count();
        }
        run.dropped = device.droppedSends();
    });
    sending = false;
    receiver.join();
    EXPECT_TRUE(error.empty()) << error;
    return run;
}

} // namespace

// Whatever leaves must be the bytes the buffers held during the call, a full socket buffer is
// waited out within the deadline, and the sending thread allocates nothing. One datagram a call
// (VSync, Gamma) and batches (Video) alike.
TEST(RealTimeSends, AFullSocketNeitherSendsReusedBytesNorAllocates)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root for the network namespaces";
    for (const std::size_t batch : {std::size_t{1}, std::size_t{10}}) {
        const SlowLinkRun run = sendOverSlowLink(batch, std::chrono::seconds(20));
        EXPECT_EQ(run.malformed, 0u) << "datagrams that carried reused bytes, batches of " << batch;
        EXPECT_EQ(run.allocations, 0u) << batch;
        EXPECT_EQ(run.received.size() + run.dropped, std::size_t{kPackets}) << batch;
        EXPECT_EQ(run.dropped, 0u) << "the deadline leaves time for every datagram";
        for (std::size_t k = 1; k < run.received.size(); ++k)
            ASSERT_LT(run.received[k - 1], run.received[k]) << "in the order sent, batches of " << batch;
    }
}

// A frame's datagram that the link cannot take before the frame's deadline is stale: queued, it
// would go out behind the next frame's packets and hold them up. It is dropped, counted and
// reported to the caller instead, and never sent later.
TEST(RealTimeSends, ADatagramThatCannotLeaveByTheFrameDeadlineIsDroppedAndCountedNotQueuedBehindTheNextFrame)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root for the network namespaces";
    for (const std::size_t batch : {std::size_t{1}, std::size_t{10}}) {
        // 600 datagrams of 1400 bytes take over 300 ms at 20 Mbit/s: most cannot make 20 ms.
        const SlowLinkRun run = sendOverSlowLink(batch, std::chrono::milliseconds(20));
        EXPECT_GT(run.dropped, 0u) << batch;
        EXPECT_EQ(run.refused, run.dropped) << "every dropped datagram is reported, batches of " << batch;
        EXPECT_EQ(run.received.size() + run.dropped, std::size_t{kPackets}) << "none went out later, " << batch;
        EXPECT_EQ(run.malformed, 0u) << batch;
        EXPECT_EQ(run.allocations, 0u) << batch;
    }
}
