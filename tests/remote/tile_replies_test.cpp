#include "remote/health_monitor.h"

#include "tests/support/fresh_tile.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/wait_for.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/packet_format.h"
#include "tiles/udp_device.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

// Writes v low byte first, so putU16(p, 300) stores 0x2C and then 0x01; the tests use it to set
// words at fixed offsets inside reply bodies.
void putU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Returns a zero-filled datagram of size bytes whose header names a single tile, with firstId
// equal to lastId; bytes past the header stay zero unless the caller fills them.
std::vector<std::uint8_t> packet(PacketType type, std::size_t size, std::uint16_t version, std::uint16_t firstId)
{
    std::vector<std::uint8_t> bytes(size);
    PacketHeader header;
    header.type = static_cast<std::uint16_t>(type);
    header.version = version;
    header.firstId = firstId;
    header.lastId = firstId;
    header.write(bytes.data());
    return bytes;
}

// Puts the status right after the header at kBody, in a datagram exactly kHeyYouSize long.
std::vector<std::uint8_t> heyYou(const TileStatus& status, std::uint16_t version, std::uint16_t firstId)
{
    auto bytes = packet(PacketType::HeyYou, kHeyYouSize, version, firstId);
    status.toBytes(bytes.data() + kBody);
    return bytes;
}

// A monitor whose tile server talks to a loopback peer, an adapter for 127/8 and one tile on it.
struct RepliesRig : ::testing::Test {
    // The tile's endpoint is the same address that deliver() claims as the sender, so every
    // delivered reply comes from this tile; the readdressing test later lowers firmware 145 to 144
    // and then expects nothing to be sent.
    void SetUp() override
    {
        auto adapter = std::make_shared<Adapter>();
        adapter->ip = htonl(0x7F000001);
        adapter->mask = htonl(0xFF000000);
        tile = test::freshTile();
        tile->id = 5;
        tile->endpoint = UdpEndpoint(0x7F000005, 9);
        tile->status.firmware = 145;
        tile->status.mac.bytes = {2, 0, 0, 0, 0, 5};
        adapter->tiles.push_back(tile);
        registry.adapters.push_back(adapter);
        registry.tileServer = std::make_unique<UdpDevice>(monitor.ioService(), 0x7F000001, peer.port(), true);
        // Only engineState is set here; tests that need more hooks start from hooks() and call
        // setHooks again.
        monitor.setHooks(hooks());
    }
    void TearDown() override
    {
        // The monitor threads are stopped before the tile server they send through is reset.
        monitor.stopThreads();
        registry.tileServer.reset();
    }
    HealthMonitorHooks hooks()
    {
        HealthMonitorHooks h;
        // Loads the atomic on every call, so a test that assigns engine later changes what the
        // monitor sees without installing new hooks.
        h.engineState = [this] { return engine.load(); };
        return h;
    }
    void deliver(const std::vector<std::uint8_t>& bytes)
    {
        // The pointer and size go through unchanged, so a vector cut short stands for a short
        // datagram.
        monitor.handleTileReply(registry, UdpEndpoint(0x7F000005, 9), bytes.data(), bytes.size());
    }
    // Matches the tile by ip and ledBoardUid, and puts nonzero values in factory, reserved and the
    // HTS221 fields, so each field a firmware version masks shows up as a zero.
    TileStatus statusOfTile() const
    {
        TileStatus status;
        status.result = TileStatus::kAccepted;
        status.ip = 0x7F000005;
        status.ledBoardUid = tile->ledBoardUid;
        status.firmware = 300;
        status.factory = 7;
        status.reserved = {1, 2, 3, 4};
        status.hts221Temp = 250;
        status.hts221Humidity = 40;
        return status;
    }

    // Declared first, so the peer is destroyed after the monitor and the registry.
    test::LoopbackPeer peer;
    HealthMonitor monitor;
    AdapterRegistry registry;
    std::shared_ptr<Tile> tile;
    // Atomic because monitor threads may call the engineState hook while the test writes it.
    std::atomic<EngineState> engine{EngineState::Running};
};

} // namespace

// The first input is taken as it is, e.g. 100. Each of the next five moves halfway toward its
// input: 150, 175, 187.5, 193.75, 196.875. From the seventh on, the average keeps 0.9 of itself
// and adds 0.1 of the input: 177.1875 + 120 = 297.1875.
TEST(FleetAverage, TakesTheFirstHalvesFiveThenSmooths)
{
    FleetAverage average;
    const double inputs[] = {100, 200, 200, 200, 200, 200, 1200};
    const double expected[] = {100, 150, 175, 187.5, 193.75, 196.875, 0.9 * 196.875 + 120};
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        average.add(inputs[i]);
        EXPECT_DOUBLE_EQ(average.value, expected[i]) << "reply " << i + 1;
    }
}

TEST(TileRecord, ListsSpanAtMostTheWindow)
{
    TileRecord record;
    std::lock_guard<std::mutex> guard(record.lock);
    const MonitorTime s = kTicksPerSecond;
    // The last add is at 400 s plus one tick, so the 100 s entry is exactly one tick past the 300
    // s window and goes, along with the 0 s entry.
    for (MonitorTime t : {0 * s, 100 * s, 300 * s, 301 * s, 400 * s + 1}) {
        record.addStats(t, TileStats{});
        record.addReplyTime(t);
    }
    // Dropped only when strictly more than 300 s older than the newest.
    ASSERT_EQ(record.statsHistory.size(), 3u);
    EXPECT_EQ(record.statsHistory.front().first, 300 * s);
    EXPECT_EQ(record.replyTimes.size(), 3u);
    // At 601 s the 300 s entry is 301 s old and goes, while the 301 s entry is exactly 300 s old
    // and stays.
    record.pruneTimes(601 * s);
    EXPECT_EQ(record.replyTimes.size(), 2u);
    EXPECT_EQ(record.replyTimes.front(), 301 * s);
}

TEST(TileReplyParsing, DebugTextEndsAtItsZeroTheDatagramOr1023)
{
    std::vector<std::uint8_t> big(12 + 2000, 'x');
    // The text starts after the 12-byte header; 2000 bytes of text with no zero are cut to 1023.
    EXPECT_EQ(debugReplyText(big.data(), big.size()), std::string(1023, 'x'));
    // No zero byte before the datagram's end: stale buffer bytes behind it stay unread.
    std::vector<std::uint8_t> buffer(1600, 'y');
    std::memcpy(buffer.data() + 12, "hello", 5);
    // A size of 17 covers the header plus the five letters, so the y bytes after them are never
    // read.
    EXPECT_EQ(debugReplyText(buffer.data(), 17), "hello");
    std::memcpy(buffer.data() + 12, "hi\0there", 8);
    EXPECT_EQ(debugReplyText(buffer.data(), 20), "hi");
    // A datagram shorter than the 12-byte header yields an empty string.
    EXPECT_EQ(debugReplyText(buffer.data(), 10), "");
}

TEST(TileReplyParsing, ProofEntriesSkipUnusedAndStopAtTheDatagram)
{
    // Each entry is 30 bytes and follows the 12-byte header; the words at offsets 12 and 28 of an
    // entry decide whether it is used.
    std::vector<std::uint8_t> reply(12 + 4 * 30);
    auto entry = [&](int i) { return reply.data() + 12 + i * 30; };
    const std::uint16_t flags[][2] = {{1, 3}, {2, 3}, {1, 2}, {1, 5}};
    for (int i = 0; i < 4; ++i) {
        putU16(entry(i) + 12, flags[i][0]);
        putU16(entry(i) + 28, flags[i][1]);
    }
    const std::uint8_t start[6] = {1, 2, 3, 0xFF, 0xFF, 0x7F}; // 01:02:03 and about half a second
    std::memcpy(entry(0), start, 6);
    entry(0)[6] = 25; // an hour past 24
    entry(0)[20] = 0x11;
    entry(0)[27] = 0x88;
    // The count word at offset 10 claims 65535 entries, but parsing stops at reply.size(), which
    // holds four.
    putU16(reply.data() + 10, 65535); // far more than the datagram holds

    const auto used = proofReplyEntries(reply.data(), reply.size());
    // Two of the four flag pairs mark an entry as used; entry 0, with {1, 3}, is one of them and
    // comes first.
    ASSERT_EQ(used.size(), 2u);
    // 1*3600 + 2*60 + 3 = 3723 seconds, plus the fraction bytes FF FF 7F read low byte first as
    // 8388607 over 16777215.
    EXPECT_NEAR(used[0].start, 3723.0 + 8388607.0 / 16777215.0, 1e-9);
    // The end time begins at byte 6, and its hour byte of 25 makes the entry report -1.0.
    EXPECT_EQ(used[0].end, -1.0);
    // Bytes 20 to 27 are read low byte first, so 0x11 at byte 20 and 0x88 at byte 27 give
    // 0x8800000000000011.
    EXPECT_EQ(used[0].hash, 0x8800000000000011ull);
    // 11 bytes cannot hold the count word at offsets 10 and 11.
    EXPECT_TRUE(proofReplyEntries(reply.data(), 11).empty());
    // One byte short of a whole first entry, so that entry is not read.
    EXPECT_EQ(proofReplyEntries(reply.data(), 12 + 29).size(), 0u);
}

// Fields an older firmware version doesn't report stay zero. At 109, none of factory, reserved[0]
// or the HTS221 readings is taken; 225 adds the readings, 246 adds reserved, and 247 adds factory.
// Every accepted HeyYou raises statusReplies by one.
TEST_F(RepliesRig, StatusMaskedByFirmwareVersion)
{
    monitor.tileRecord(tile);
    struct Case {
        std::uint16_t version;
        std::uint16_t factory;
        std::uint8_t reserved0;
        std::uint16_t humidity;
    } cases[] = {{109, 0, 0, 0}, {225, 0, 0, 40}, {246, 0, 1, 40}, {247, 7, 1, 40}};
    std::uint32_t replies = 0;
    for (const Case& c : cases) {
        deliver(heyYou(statusOfTile(), c.version, 5));
        const auto record = monitor.lockedFindTileRecord(tile->ledBoardUid);
        std::lock_guard<std::mutex> guard(record->lock);
        EXPECT_EQ(record->statusReplies, ++replies);
        EXPECT_EQ(tile->status.factory, c.factory) << c.version;
        EXPECT_EQ(tile->status.reserved[0], c.reserved0) << c.version;
        EXPECT_EQ(tile->status.hts221Humidity, c.humidity) << c.version;
        EXPECT_EQ(tile->status.hts221Temp, c.humidity ? 250 : 0) << c.version;
    }
    // A short HeyYou is no reply.
    auto cut = heyYou(statusOfTile(), 300, 5);
    // One byte under kHeyYouSize: the reply is dropped without being counted.
    cut.resize(kHeyYouSize - 1);
    deliver(cut);
    EXPECT_EQ(monitor.lockedFindTileRecord(tile->ledBoardUid)->statusReplies, replies);
}

// A HeyYou addressed to kAllTileIds with ip 0 makes the monitor send SetTileIP, carrying the known
// tile's MAC and its id 5, and it counts no status reply. Once the tile's firmware is 144, the
// same HeyYou sends nothing.
TEST_F(RepliesRig, HeyYouWithoutIdReaddressesKnownTiles)
{
    monitor.tileRecord(tile);
    TileStatus lost = statusOfTile();
    lost.ip = 0;
    deliver(heyYou(lost, 300, kAllTileIds));
    const auto sent = peer.receive(10000);
    ASSERT_TRUE(sent);
    ASSERT_GE(sent->bytes.size(), SetTileIpPacket::kSize);
    const auto header = PacketHeader::parse(sent->bytes.data(), sent->bytes.size());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->packetType(), PacketType::SetTileIP);
    EXPECT_EQ(MacAddress::fromBytes(sent->bytes.data() + SetTileIpPacket::kMac), tile->status.mac);
    EXPECT_EQ(sent->bytes[SetTileIpPacket::kTileId], 5);
    EXPECT_EQ(monitor.lockedFindTileRecord(tile->ledBoardUid)->statusReplies, 0u);

    tile->status.firmware = 144;
    deliver(heyYou(lost, 300, kAllTileIds));
    EXPECT_FALSE(peer.receive(500));
}

// With engineState reporting Stopped, neither a normal HeyYou nor a readdressing one sends a
// packet, counts a reply or adds status history.
TEST_F(RepliesRig, StoppedEngineIgnoresHeyYou)
{
    monitor.tileRecord(tile);
    engine = EngineState::Stopped;
    deliver(heyYou(statusOfTile(), 300, 5));
    TileStatus lost = statusOfTile();
    lost.ip = 0;
    deliver(heyYou(lost, 300, kAllTileIds));
    EXPECT_FALSE(peer.receive(500));
    const auto record = monitor.lockedFindTileRecord(tile->ledBoardUid);
    std::lock_guard<std::mutex> guard(record->lock);
    EXPECT_EQ(record->statusReplies, 0u);
    EXPECT_TRUE(record->statusHistory.empty());
}

TEST_F(RepliesRig, StatsFeedRecordAndFleetAverages)
{
    // Sized exactly kBody plus the stats wire size; the words at body offsets 28 and 40 are
    // avg_vsync and avg_phase.
    auto stats = packet(PacketType::Stats, kBody + TileStats::kWireSize, 300, 5);
    putU16(stats.data() + kBody + 28, 16667); // avg_vsync
    putU16(stats.data() + kBody + 40, 300);   // avg_phase
    deliver(stats); // no record yet: only the averages
    monitor.tileRecord(tile);
    deliver(stats);
    auto cut = stats;
    cut.resize(cut.size() - 1);
    deliver(cut);
    {
        std::lock_guard<std::mutex> guard(monitor.registryMutex);
        // The averages take two inputs: one before the record existed and one after; the short
        // copy counts nowhere. Equal inputs leave each average at that value.
        EXPECT_EQ(monitor.vsyncAverage.count, 2);
        EXPECT_DOUBLE_EQ(monitor.vsyncAverage.value, 16667.0);
        EXPECT_DOUBLE_EQ(monitor.phaseAverage.value, 300.0);
    }
    const auto record = monitor.lockedFindTileRecord(tile->ledBoardUid);
    std::lock_guard<std::mutex> guard(record->lock);
    // Only the one delivery made after the record existed is counted in it.
    EXPECT_EQ(record->statsReplies, 1u);
    EXPECT_EQ(record->statsHistory.size(), 1u);
    EXPECT_EQ(record->replyTimes.size(), 1u);
    EXPECT_EQ(tile->stats.vsyncAvg, 16667u);
}

// debugStatus gets a status pointer when the debug tile is shown and null when it is cleared. That
// happens for a tile without a record, for one with a record, on a HeyYou from that tile, and on
// updateDebugTile(nullptr). With proofEnabled, every used entry goes to proofEntry, and the body
// after kBody goes whole to debugTileProof.
TEST_F(RepliesRig, DebugTileTextsAndProofHandOff)
{
    std::mutex m;
    int statusShown = 0, cleared = 0;
    std::vector<ProofReplyEntry> entries;
    std::vector<std::uint8_t> payload;
    HealthMonitorHooks h = hooks();
    h.debugStatus = [&](const TileStatus* s) {
        std::lock_guard<std::mutex> g(m);
        (s ? statusShown : cleared) += 1;
    };
    h.proofEnabled = [] { return true; };
    h.proofEntry = [&](const std::shared_ptr<Tile>&, const ProofReplyEntry& e) { entries.push_back(e); };
    h.debugTileProof = [&](const std::shared_ptr<Tile>&, std::vector<std::uint8_t> p) { payload = std::move(p); };
    monitor.setHooks(h);

    monitor.updateDebugTile(tile); // no record yet
    EXPECT_EQ(cleared, 1);
    monitor.tileRecord(tile);
    monitor.updateDebugTile(tile);
    EXPECT_EQ(statusShown, 1);
    deliver(heyYou(statusOfTile(), 300, 5));
    EXPECT_EQ(statusShown, 2);

    auto proof = packet(PacketType::proofReply, 12 + 30, 300, 5);
    // A count of 1, then one entry with flag words 1 and 3, the same pair that entry 0 of the
    // parsing test is used with.
    putU16(proof.data() + 10, 1);
    putU16(proof.data() + 12 + 12, 1);
    putU16(proof.data() + 12 + 28, 3);
    deliver(proof);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(payload.size(), proof.size() - kBody);

    monitor.updateDebugTile(nullptr);
    EXPECT_EQ(cleared, 2);
}

// resetStats(false) leaves the record's counts alone. The monitor's next pass takes the pending
// reset over; after that, resetStats(true) clears the counts, request times and history of a
// record the test still holds. Both calls are made with tileRecordMutex held.
TEST_F(RepliesRig, ResetStatsClearsRecordsOnlyWhenAsked)
{
    std::atomic<int> idleChecks{0};
    HealthMonitorHooks h = hooks();
    h.idleChecks = [&] { ++idleChecks; };
    monitor.setHooks(h);
    // The tick's own reset at the engine's start has run.
    ASSERT_TRUE(test::waitFor([&] { return idleChecks > 0 && !monitor.resetPending; }, 30));
    // The test holds the record itself, so it can still be checked after the pass empties the
    // registry.
    const auto record = monitor.tileRecord(tile);
    record->addRequestTime(monitorNow());
    deliver(heyYou(statusOfTile(), 300, 5));
    {
        std::lock_guard<std::mutex> guard(monitor.tileRecordMutex);
        monitor.resetStats(false);
        EXPECT_EQ(record->statusReplies, 1u);
    }
    // The next pass takes the reset over: it empties the registry and runs the idle checks.
    EXPECT_TRUE(test::waitFor([&] { return idleChecks > 1 && !monitor.resetPending; }, 30));
    std::lock_guard<std::mutex> guard(monitor.tileRecordMutex);
    monitor.resetStats(true);
    EXPECT_EQ(record->statusReplies, 0u);
    EXPECT_TRUE(record->requestTimes.empty());
    EXPECT_TRUE(record->statusHistory.empty());
}
