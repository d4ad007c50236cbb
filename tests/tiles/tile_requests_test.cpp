// The reply wait, the requests' give-up paths and the strand discovery's reading of replies on
// loopback: a plain socket plays the tile.
#include "tiles/tile_requests.h"

#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tiles/adapter.h"
#include "tiles/enumeration.h"
#include "tiles/tile_status.h"
#include "tiles/wire_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrel;
using tavrel::test::HubRecorder;
using tavrel::test::IoThreads;
using tavrel::test::LoopbackPeer;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// Writes the magic at offset 0, the packet type at 2, the first tile id at 6 and kAllTileIds at 8,
// the rest staying zero; a field is written only when size reaches past it, so short packets can
// be built, but size must hold at least the magic's two bytes.
std::vector<std::uint8_t> tilePacket(PacketType type, std::uint16_t firstId, std::size_t size = 30,
                                     std::uint16_t magic = kPacketMagic)
{
    std::vector<std::uint8_t> bytes(size);
    wire::putU16(bytes.data(), 0, magic);
    if (size >= 4)
        wire::putU16(bytes.data(), 2, static_cast<std::uint16_t>(type));
    if (size >= 8)
        wire::putU16(bytes.data(), 6, firstId);
    if (size >= 10)
        wire::putU16(bytes.data(), 8, kAllTileIds);
    return bytes;
}

// A device aimed at a loopback peer; the peer learns the device's port from a first datagram.
struct Conversation {
    // The zeroed hello lets the peer learn the device's own port; if it never arrives,
    // deviceEndpoint keeps port 0, which tests check. io and peer are declared before device
    // because its constructor uses both.
    Conversation() : device(io.service, kLoopback, peer.port(), true)
    {
        const std::uint8_t hello[kAnybodyThereSize] = {};
        device.send(hello, sizeof hello);
        auto got = peer.receive();
        if (got)
            deviceEndpoint = got->sender;
    }
    void tileSends(const std::vector<std::uint8_t>& bytes) { peer.sendTo(bytes, deviceEndpoint); }

    IoThreads io;
    LoopbackPeer peer;
    UdpDevice device;
    UdpEndpoint deviceEndpoint;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// Each decoy fails one check: another id, only 9 bytes, a wrong magic, a wrong type, an id past
// the range 6 to 6. The reply's bytes are the device's receive buffer itself, so they hold only
// until the next receive.
TEST(WaitForReply, SkipsEveryDatagramThatIsNotTheAwaitedReply)
{
    Conversation c;
    ASSERT_NE(c.deviceEndpoint.port(), 0);
    c.tileSends(tilePacket(PacketType::HeyYou, 5));                       // another tile
    c.tileSends(tilePacket(PacketType::HeyYou, 6, 9));                    // 9 bytes: never a packet
    c.tileSends(tilePacket(PacketType::HeyYou, 6, 30, 0xBEEE));           // wrong magic
    c.tileSends(tilePacket(PacketType::Stats, 6));                        // wrong type
    c.tileSends(tilePacket(PacketType::HeyYou, 7));                       // beyond the range
    auto wanted = tilePacket(PacketType::HeyYou, 6, 40);
    wanted[39] = 0x5A;
    c.tileSends(wanted);

    const TileReply reply = waitForReply(c.device, PacketType::HeyYou, 6, 6, 2.0);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply.length, 40u);
    EXPECT_EQ(reply.bytes, c.device.receiveBuffer());
    EXPECT_EQ(wire::getU16(reply.bytes, 6), 6);
    EXPECT_EQ(reply.bytes[39], 0x5A);

    c.tileSends(tilePacket(PacketType::HeyYou, 5));
    EXPECT_FALSE(waitForReply(c.device, PacketType::HeyYou, 6, 6, 0.2));
}

// The ids compare as unsigned 16-bit numbers: 0xFFFE lies within 0x8000 to 0xFFFF, ends that would
// be negative as signed values.
TEST(WaitForReply, IdRangeIsInclusiveAndUnsigned)
{
    Conversation c;
    c.tileSends(tilePacket(PacketType::ConfirmErased, 0xFFFE));
    const TileReply reply = waitForReply(c.device, PacketType::ConfirmErased, 0x8000, 0xFFFF, 2.0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(wire::getU16(reply.bytes, 6), 0xFFFE);
}

// A zero timeout still takes a datagram already queued; with nothing queued, the second call
// returns false.
TEST(WaitForReply, ATimeOutOfZeroStillListensOnce)
{
    Conversation c;
    c.tileSends(tilePacket(PacketType::readRegisterReply, 3, 18));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // queued before the wait starts
    EXPECT_TRUE(waitForReply(c.device, PacketType::readRegisterReply, 3, 3, 0.0));
    EXPECT_FALSE(waitForReply(c.device, PacketType::readRegisterReply, 3, 3, 0.0));
}

// Stopping the io context mid-request ends requestStatus within 2.5 s, with status marked
// kNoReply, and the stopped context keeps every later request within the same bound.
TEST(TileRequests, AStoppedIoContextEndsARequestAtOnceRatherThanSpinningThroughItsRetries)
{
    Conversation c; // the peer never answers
    auto tile = test::freshTile();
    tile->id = 4;
    tile->endpoint = c.peer.endpoint();
    HubRecorder recorder("requests-stopped", true);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        c.io.stop();
    });
    TileStatus status;
    const auto start = Clock::now();
    EXPECT_FALSE(c.device.requestStatus(*tile, status));
    const double took = secondsSince(start);
    stopper.join();
    EXPECT_LT(took, 2.5) << "three 1 s waits would take 3 s";
    EXPECT_EQ(status.result, TileStatus::kNoReply);

    // Every later request returns at once, too.
    const auto again = Clock::now();
    RegisterValue value{};
    EXPECT_FALSE(c.device.readRegister(*tile, 0x40, value));
    EXPECT_FALSE(c.device.enterBootloader(*tile, 0, 0, 0));
    EXPECT_FALSE(c.device.anybodyThere());
    EXPECT_LT(secondsSince(again), 2.5);
}

// A closed device fails both the 3 s wait and anybodyThere within 2.5 s.
TEST(TileRequests, AClosedDeviceGetsNoReplyWithoutWaiting)
{
    Conversation c;
    c.device.close();
    const auto start = Clock::now();
    EXPECT_FALSE(waitForReply(c.device, PacketType::HeyYou, 0, kAllTileIds, 3.0));
    EXPECT_FALSE(c.device.anybodyThere());
    EXPECT_LT(secondsSince(start), 2.5);
}

// Nothing is sent: the line joins the device's display name, the inclusive id range and the model,
// at Progress level.
TEST(TileRequests, TileIdsSetLineNamesTheRange)
{
    IoThreads io;
    UdpDevice device(io.service, kLoopback, kTilePort, true);
    device.setDisplayName("Tiles 2");
    HubRecorder recorder("ids-set", true);
    device.logTileIdsSet(1, 12, "MODEL-10");
    const auto records = recorder.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Tiles 2: Tile Id's set for tiles [ 1 - 12 ] MODEL-10");
    EXPECT_EQ(records[0].level, LogLevel::Progress);
}

// Strand discovery reads each strand's MAC from the HeyYou reply. A reply that ends before the
// MAC names no strand: it is not read past its end into the receive buffer, which still holds a
// longer datagram of before. One byte longer, it names a strand.
TEST(EnumerateTiles, AHeyYouTooShortToHoldAMacNamesNoStrand)
{
    // Where the MAC ends in a HeyYou reply: the header, 38 bytes of other fields, then the MAC.
    constexpr std::size_t kMacEnd = kPacketHeaderSize + 38 + MacAddress::kWireSize;
    struct Reply {
        std::size_t length;
        int strands; // -1: enumeration ended before counting strands
    };
    for (const Reply r : {Reply{kMacEnd - 1, -1}, Reply{kMacEnd, 1}}) {
        Conversation c;
        ASSERT_NE(c.deviceEndpoint.port(), 0);
        std::atomic<bool> done{false};
        // Plays the tile: each AnybodyThere gets first a Stats datagram longer than kMacEnd,
        // filled with 0xAB past its header, so the receive buffer holds bytes beyond any shorter
        // reply, then the HeyYou of the case's length, each byte holding its own offset. The 50
        // passed to receive lets the loop see done.
        std::thread tile([&] {
            while (!done) {
                const auto got = c.peer.receive(50);
                if (!got || got->bytes.size() < 4 ||
                    wire::getU16(got->bytes.data(), 2) != static_cast<std::uint16_t>(PacketType::AnybodyThere))
                    continue;
                auto stale = tilePacket(PacketType::Stats, 1, kMacEnd + 16);
                std::fill(stale.begin() + kPacketHeaderSize, stale.end(), 0xAB);
                c.tileSends(stale);
                auto reply = tilePacket(PacketType::HeyYou, 1, r.length);
                for (std::size_t i = kPacketHeaderSize; i < r.length; ++i)
                    reply[i] = static_cast<std::uint8_t>(i);
                c.tileSends(reply);
            }
        });
        int strands = -1;
        // Once counted, closing the device ends the enumeration there.
        enumerationStrandsHook = [&](Adapter&, std::size_t count) {
            strands = static_cast<int>(count);
            c.device.close();
        };
        HubRecorder hub;
        Adapter adapter;
        // Both cases end failed: the short reply with the no-reply line, the full one through the
        // hook's close once its strand is counted.
        const EnumerationState state = enumerateTiles(c.device, 0, adapter, false);
        // Cleared before the thread joins and the captured locals go, so no later enumeration
        // calls this lambda.
        enumerationStrandsHook = nullptr;
        done = true;
        tile.join();
        EXPECT_EQ(strands, r.strands) << r.length << " bytes";
        EXPECT_NE(state.flags & EnumerationState::kFailed, 0u);
        const auto texts = hub.logTexts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "No tiles replied to 'is there anybody out there?'..."),
                  r.strands < 0 ? 1 : 0)
            << r.length << " bytes";
    }
}
