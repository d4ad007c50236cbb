// The control-packet senders against the simulated wall: what the tiles receive from a device
// aimed at the adapter's directed broadcast, bound to the adapter's interface.
#include "tests/support/loopback_peer.h"
#include "tests/support/tile_wall.h"
#include "tiles/control_senders.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

using namespace tavrel;
using tavrel::test::IoThreads;
using tavrel::test::TileWall;

namespace {

// Host-order number for a dotted IPv4 address, as the UdpDevice constructor and the masking below
// take it.
std::uint32_t hostOrder(const std::string& dotted)
{
    return UdpEndpoint::fromText(dotted, 0).ipv4();
}

// The packets of a type a tile has acted on, once there are at least `count` (or after 5 s).
std::vector<std::vector<std::uint8_t>> awaitPackets(TileWall& wall, const std::string& tile, const char* type,
                                                    std::size_t count)
{
    // Polls every 20 ms until count packets have arrived or 5 s pass. The callers assert on the
    // size, so a short list fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto packets = wall.received(tile, type);
    while (packets.size() < count && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        packets = wall.received(tile, type);
    }
    return packets;
}

struct WallDevice {
    // io is declared before device, so it exists when this initializer reads io.service, and it
    // outlives the device. The device targets the wall's broadcast on kTilePort and is opened at
    // once.
    explicit WallDevice(TileWall& wall) : device(io.service, hostOrder(wall.broadcast()), kTilePort, true)
    {
        // Binding to the wall's adapter makes the broadcast leave through the simulated wall's
        // interface.
        device.bindToInterface(wall.adapterName());
    }
    IoThreads io;
    UdpDevice device;
};

} // namespace

// One VSync to the whole id range reaches every tile as 28 bytes. The fields checked are the first
// id 1, the last id 0xFFFF, the 8 passed last, and the value derived from framesSent.
TEST(ControlSendersOnWall, EveryTileReceivesTheVSyncOfTheWholeAdapter)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    VSyncSource source; // ids 1..0xFFFF
    source.framesSent = 0x30F01;
    source.minFirmware = 514;
    ASSERT_TRUE(d.device.sendVSync(source, 0.0168, 0.02, 1.0 / 60, 8));

    for (const auto& tile : wall->tiles()) {
        const auto packets = awaitPackets(*wall, tile.name, "VSync", 1);
        ASSERT_EQ(packets.size(), 1u) << tile.name;
        const auto& p = packets[0];
        ASSERT_EQ(p.size(), 28u);
        EXPECT_EQ(wire::getU16(p.data(), 6), 1);
        EXPECT_EQ(wire::getU16(p.data(), 8), 0xFFFF);
        EXPECT_EQ(wire::getU16(p.data(), 10), 8);
        EXPECT_EQ(wire::getU16(p.data(), 12), 0x0F00);
        // 1/60 s in whole microseconds: 1000000 / 60 = 16666.67, truncated to 16666. The measured
        // 0.0168 and 0.02 are not sent.
        EXPECT_EQ(wire::getU32(p.data(), 20), 16666u); // old firmware: the rate's nominal period
        EXPECT_EQ(wire::getU32(p.data(), 24), 16666u); // and the engine's nominal one
    }
}

// Both packet kinds are aimed only at the second tile. All 40 VSyncs arrive, Gamma arrives only on
// the ticks gammaDue picks, and the first tile receives neither.
TEST(ControlSendersOnWall, GammaReachesOnlyTheSectionsTilesOnItsTicks)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    const auto& first = wall->tiles().at(0);
    const auto& second = wall->tiles().at(1);
    VSyncSource vsync;
    vsync.firstId = vsync.lastId = second.id;
    vsync.minFirmware = 1100;
    GammaSource gamma;
    gamma.firstId = gamma.lastId = second.id;
    gamma.lockMode = 2;
    gamma.geoFallback = true;
    gamma.currentTarget = 350.5;
    gamma.sensorTarget = 420.0;
    gamma.changeCount = 3;

    // What a transfer thread does on 40 ticks.
    for (std::uint64_t frame = 0; frame < 40; ++frame) {
        vsync.framesSent = frame;
        d.device.sendVSync(vsync, 1.0 / 60, 1.0 / 60, 1.0 / 60, 8);
        // gammaDue picks the Gamma ticks from the frame number alone.
        if (gammaDue(frame))
            d.device.sendGamma(gamma, 0.5);
    }
    const auto vsyncs = awaitPackets(*wall, second.name, "VSync", 40);
    EXPECT_EQ(vsyncs.size(), 40u);
    const auto gammas = awaitPackets(*wall, second.name, "Gamma", 4);
    ASSERT_EQ(gammas.size(), 4u); // frames 0, 1, 2 and 32
    const auto& p = gammas.back();
    ASSERT_EQ(p.size(), 122u);
    EXPECT_EQ(wire::getU16(p.data(), 26), 350);    // the schedule caps the sensor
    EXPECT_EQ(wire::getU32(p.data(), 30), 1u);     // forced mode 3
    EXPECT_EQ(wire::getU32(p.data(), 66), 3u);     // settings revision
    EXPECT_EQ(wire::getU16(p.data(), 108), 0x8000); // 0.5 x brightness 1.0
    const QJsonObject state = wall->tileState(second.name);
    // The tile's own state shows the applied target of 350, not the 350.5 that was set.
    EXPECT_EQ(state["gamma"].toObject()["target"].toDouble(), 350.0);

    EXPECT_TRUE(wall->received(first.name, "Gamma").empty());
    EXPECT_TRUE(wall->received(first.name, "VSync").empty());
}

// sendRequestStat to one tile gets a kStatsSize Stats reply from that tile's address within 2 s.
// sendSetTileIP then finds the last tile through the broadcast by its MAC and sets its id to 44
// and its address to .200 in the adapter's /24.
TEST(ControlSendersOnWall, RequestStatGetsTheTilesStatsAndSetTileIpReaddressesOneTile)
{
    TAV_REQUIRE_WALL(wall);
    WallDevice d(*wall);
    const auto& target = wall->tiles().at(0);
    // The Tile for this board uid; only its id and endpoint are set, to match the wall's first
    // tile.
    Tile& tile = *tileForUid(BoardUid{0x3A11u, 1u, 7u}).first;
    tile.id = target.id;
    tile.endpoint = UdpEndpoint::fromText(target.ip, kTilePort);

    ASSERT_TRUE(d.device.sendRequestStat(tile));
    const int count = d.device.receive(d.device.receiveBuffer(), UdpDevice::kReceiveBufferSize, 2000);
    ASSERT_EQ(count, static_cast<int>(kStatsSize));
    EXPECT_EQ(wire::getU16(d.device.receiveBuffer(), 2), static_cast<std::uint16_t>(PacketType::Stats));
    EXPECT_EQ(d.device.senderEndpoint.addressText(), target.ip);

    // Re-address the last tile by its MAC through the broadcast.
    const auto& moved = wall->tiles().back();
    std::uint8_t mac[6];
    unsigned m[6];
    // Parses the colon-separated hex MAC; all six fields must be read.
    ASSERT_EQ(std::sscanf(moved.mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]), 6);
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(m[i]);
    const std::uint32_t newAddress = (hostOrder(wall->adapterIp()) & 0xFFFFFF00u) | 0xC8u;
    ASSERT_TRUE(d.device.sendSetTileIP(MacAddress::fromBytes(mac), htonl(newAddress), 44));
    QJsonObject state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls the tile's state every 20 ms for up to 5 s until its id reads 44.
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state = wall->tileState(moved.name);
    } while (state["id"].toInt() != 44 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(state["id"].toInt(), 44);
    EXPECT_EQ(state["ip"].toString().toStdString(), UdpEndpoint(newAddress, 0).addressText());
}
