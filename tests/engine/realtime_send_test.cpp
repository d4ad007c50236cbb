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

} // namespace

// A real-time sender hands the device a frame's buffers and reuses them at once: whatever leaves
// must be the bytes the buffers held during the call, a full socket buffer is waited out within
// the deadline (or the datagram dropped and counted), and the sending thread allocates nothing.
// One datagram a call (VSync, Gamma) and batches (Video) alike.
TEST(RealTimeSends, AFullSocketNeitherSendsReusedBytesNorAllocates)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root for the network namespaces";
    for (const std::size_t batch : {std::size_t{1}, std::size_t{10}}) {
        TestNetNamespace near;
        TestNetNamespace far;
        ASSERT_EQ(near.addVethPair("rt0", "rt1", "10.79.0.1/24").exitCode, 0);
        ASSERT_EQ(near.ip({"link", "set", "rt1", "netns", far.name()}).exitCode, 0);
        ASSERT_EQ(far.ip({"addr", "add", "10.79.0.2/24", "dev", "rt1"}).exitCode, 0);
        ASSERT_EQ(far.ip({"link", "set", "rt1", "up"}).exitCode, 0);
        // 20 Mbit/s with room to queue: the sender's socket buffer fills long before the queue does.
        const CommandResult slow = runCommand("tc", {"-n", near.name(), "qdisc", "add", "dev", "rt0", "root", "tbf",
                                                     "rate", "20mbit", "burst", "16kb", "limit", "4mb"});
        ASSERT_EQ(slow.exitCode, 0) << slow.output;

        std::atomic<bool> listening{false};
        std::atomic<bool> sending{true};
        std::vector<std::uint32_t> received;
        std::uint32_t malformed = 0;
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
                        received.push_back(wire::getU32(buffer, 0));
                    else
                        ++malformed;
                }
                close(fd);
            });
            EXPECT_TRUE(error.empty()) << error;
        });
        while (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));

        std::size_t allocations = 0;
        std::uint64_t dropped = 0;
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
                device.sendWithin(std::chrono::steady_clock::now() + std::chrono::seconds(20));
                for (std::uint32_t i = 1; i < kPackets; i += static_cast<std::uint32_t>(batch)) {
                    const std::size_t n = std::min<std::size_t>(batch, kPackets - i);
                    for (std::size_t k = 0; k < n; ++k)
                        fillPacket(frame.data() + k * kLength, i + static_cast<std::uint32_t>(k));
                    if (batch == 1)
                        device.sendTo(frame.data(), kLength, device.targetEndpoint);
                    else
                        device.sendBatch(datagrams.data(), n);
                    // The frame moves on: the buffers are reused the moment the call returns.
                    std::memset(frame.data(), 0xEE, frame.size());
                }
                allocations = counter.count();
            }
            dropped = device.droppedSends();
        });
        sending = false;
        receiver.join();
        ASSERT_TRUE(error.empty()) << error;

        EXPECT_EQ(malformed, 0u) << "datagrams that carried reused bytes, batches of " << batch;
        EXPECT_EQ(allocations, 0u) << batch;
        EXPECT_EQ(received.size() + dropped, std::size_t{kPackets}) << batch;
        EXPECT_EQ(dropped, 0u) << "the deadline leaves time for every datagram";
        for (std::size_t k = 1; k < received.size(); ++k)
            ASSERT_LT(received[k - 1], received[k]) << "in the order sent, batches of " << batch;
    }
}
