#include "tiles/control_senders.h"

#include "engine/wall/screen.h"
#include "engine/realtime/section_senders.h"
#include "tiles/adapter.h"
#include "engine/wall/screen_section.h"
#include "foundation/data_root.h"
#include "foundation/log_file.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/log_files.h"
#include "tests/support/loopback_peer.h"
#include "tiles/send_ring.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <new>
#include <set>
#include <thread>

using namespace tavrel;
using tavrel::test::IoThreads;
using tavrel::test::LoopbackPeer;

// Counts the allocations of one thread while a test asks for it.
namespace {
// Thread-local, so allocations made on the I/O threads while a test counts are never added to the
// test thread's total.
thread_local bool countAllocations = false;
thread_local int allocations = 0;
} // namespace

// Replaces operator new for the whole test binary. It counts only when the calling thread has
// asked to. malloc(0) may return null, so a zero-byte request asks for one byte, and a null result
// then always means failure and throws bad_alloc.
void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// These match the replaced new, so memory from malloc goes back through free; the sized form is
// also defined because the compiler may call it for sized deallocation.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// There is no bounds check, so offset + count must not pass packet.size(); for example, bytesAt(p,
// 6, 4) gives p[6] to p[9].
std::vector<std::uint8_t> bytesAt(const std::vector<std::uint8_t>& packet, std::size_t offset, std::size_t count)
{
    return {packet.begin() + offset, packet.begin() + offset + count};
}

// Seconds since midnight; 23:59:58 gives 86398.
int secondOfDay(int h, int m, int s) { return h * 3600 + m * 60 + s; }

} // namespace

TEST(SendRing, TheWholeRingIsResidentFromTheStart)
{
    // The program's memory must not creep up as the ticks take slot after slot.
    SendRing ring;
    // The page count rounds up, so a ring that ends partway into a page still has that page
    // checked; with 4096-byte pages, 131072000 bytes is exactly 32000 pages.
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pages = (SendRing::kBytes + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    // mincore fails with EINVAL on an address that is not page-aligned, so this also requires
    // slot(0) to start on a page boundary.
    ASSERT_EQ(::mincore(ring.slot(0), SendRing::kBytes, resident.data()), 0) << std::strerror(errno);
    // Bit 0 of each byte set by mincore marks a resident page; every byte with that bit clear
    // counts as an absent page.
    const auto absent = std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return !(r & 1); });
    EXPECT_EQ(absent, 0) << "of " << pages << " pages";
}

TEST(SendRing, SlotsAreAlignedZeroedAndTakenInTurn)
{
    SendRing ring;
    // 131072000 is 81920 slots of 1600 bytes, and 1600 is the stride seen between two takes below.
    EXPECT_EQ(SendRing::kBytes, 131072000u);
    std::uint8_t* first = ring.take();
    std::uint8_t* second = ring.take();
    EXPECT_EQ(second - first, 1600);
    EXPECT_EQ(ring.counter(), 2u);
    // The cases are the first two slots, one in the middle and the last. Every 97th byte is read,
    // which is 17 bytes per slot from 0 to 1552.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{40961}, SendRing::kSlotCount - 1}) {
        const std::uint8_t* slot = ring.slot(i);
        // Because 1600 is 50 × 32, a 32-byte-aligned slot 0 keeps every later slot aligned too.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 32, 0u) << i;
        for (std::size_t b = 0; b < SendRing::kSlotSize; b += 97)
            ASSERT_EQ(slot[b], 0) << i;
    }
}

TEST(SendRing, CounterWrapsToSlotZero)
{
    // Tracing the wrap: 0xFFFFFFFF % 81920 is 65535, so the first take returns slot 65535. The
    // 32-bit counter then wraps to 0, and the next take returns slot 0 instead of slot 65536.
    SendRing ring(0xFFFFFFFFu);
    EXPECT_EQ(ring.take(), ring.slot(0xFFFFFFFFu % SendRing::kSlotCount));
    EXPECT_EQ(ring.counter(), 0u);
    EXPECT_EQ(ring.take(), ring.slot(0));
    // Every 32-bit count, including those at or above kSlotCount, must map to a valid index.
    for (std::uint32_t count : {0u, 81919u, 81920u, 0xFFFFFFFFu, 0x80000000u})
        EXPECT_LT(SendRing::indexOf(count), SendRing::kSlotCount);
}

TEST(SendRing, ConcurrentTakersNeverShareASlot)
{
    SendRing ring;
    constexpr int kThreads = 4;
    constexpr int kEach = 10000;
    std::vector<std::vector<std::uint8_t*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                taken[t].push_back(ring.take());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::uint8_t*> distinct;
    for (const auto& list : taken)
        distinct.insert(list.begin(), list.end());
    // The 40000 takes are fewer than the 81920 slots, so no slot comes round twice. Any duplicate
    // pointer would therefore mean two threads got the same count.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(ring.counter(), static_cast<std::uint32_t>(kThreads * kEach));
}

TEST(ControlSenders, NominalPeriodsByRateCode)
{
    // These are periods in microseconds for rate codes 0 to 10. Codes 9 and 10 give 0, and so does
    // any unknown code, as 0xFFFF shows.
    const std::uint32_t expected[] = {41708, 41666, 20000, 40000, 33366, 33333, 16949, 16683, 16666, 0, 0};
    for (std::uint16_t code = 0; code < 11; ++code)
        EXPECT_EQ(nominalPeriodUs(code), expected[code]) << code;
    EXPECT_EQ(nominalPeriodUs(0xFFFF), 0u);
}

TEST(ControlSenders, VSyncPeriodsFollowTheFirmware)
{
    struct Case {
        std::uint16_t firmware;
        std::uint16_t rateCode;
        double nominal;
        double filtered;
        std::uint32_t period;
        std::uint32_t actual;
    };
    // periodUs always comes from the rate code's table, so code 9 gives 0. actualPeriodUs follows
    // the firmware. Below 515 it is the nominal seconds in microseconds (1/60 gives 16666; 0.04
    // gives 40000). From 515 on it is the filtered measurement (0.02 gives 20000), and a negative
    // measurement gives 0.
    const Case cases[] = {
        {514, 8, 1.0 / 60, 0.02, 16666, 16666},
        {515, 8, 1.0 / 60, 0.02, 16666, 20000},
        {514, 9, 1.0 / 60, 0.02, 0, 16666},
        {0, 2, 0.04, 0.05, 20000, 40000},
        {600, 3, 0.04, -1.0, 40000, 0}, // a nonsensical measurement sends 0
    };
    for (const auto& c : cases) {
        VSyncSource source;
        source.minFirmware = c.firmware;
        const auto packet = vsyncPacket(source, c.filtered, c.nominal, c.rateCode, Timecode{});
        EXPECT_EQ(packet.periodUs, c.period) << c.firmware << "/" << c.rateCode;
        EXPECT_EQ(packet.actualPeriodUs, c.actual) << c.firmware << "/" << c.rateCode;
    }
}

TEST(ControlSenders, VSyncLogLine)
{
    // The exact text is pinned here: the rate code as two digits and the three times to six
    // decimals.
    EXPECT_EQ(vsyncLogLine(0x10F01, 8, 0.0168, 1.0 / 60, 1.0 / 60),
              " Frame: 00003841 Rate: 08 Actu: 0.016800 Filt: 0.016667 Hard: 0.016667");
}

TEST(ControlSenders, VSyncOnTheWire)
{
    IoThreads io;
    LoopbackPeer tiles;
    UdpDevice device(io.service, kLoopback, tiles.port(), true);
    VSyncSource source;
    source.firstId = 3;
    source.lastId = 7;
    source.framesSent = 0x50F01;
    source.minFirmware = 515;

    const Timecode before = Timecode::now();
    // The arguments are filtered 0.0168 s, nominal 0.02 s and hardware 1/60 s at rate code 8. With
    // firmware 515 the actual period comes from the filtered time, so the two periods differ.
    ASSERT_TRUE(device.sendVSync(source, 0.0168, 0.02, 1.0 / 60, 8));
    const auto got = tiles.receive();
    ASSERT_TRUE(got);
    const auto& p = got->bytes;
    ASSERT_EQ(p.size(), 28u);
    using namespace wire;
    // Header words: magic, type 1, version 262, and first and last id 3 and 7. Word 10 is the rate
    // code. Word 12 is the frame counter, and 0x50F01 becomes 0x0F00 as in
    // PacketFormat.VSyncFrameCounter. Then come rate code 8's period and the filtered 0.02 s.
    EXPECT_EQ(getU16(p.data(), 0), 0xBEEF);
    EXPECT_EQ(getU16(p.data(), 2), 1);
    EXPECT_EQ(getU16(p.data(), 4), 262);
    EXPECT_EQ(getU16(p.data(), 6), 3);
    EXPECT_EQ(getU16(p.data(), 8), 7);
    EXPECT_EQ(getU16(p.data(), 10), 8);
    EXPECT_EQ(getU16(p.data(), 12), 0x0F00);
    EXPECT_EQ(getU32(p.data(), 20), 16666u);
    EXPECT_EQ(getU32(p.data(), 24), 20000u);
    // UTC time of day, microseconds within the second.
    EXPECT_LT(p[14], 24);
    EXPECT_LT(p[15], 60);
    EXPECT_LT(p[16], 60);
    // The microseconds are a 24-bit little-endian value in bytes 17 to 19.
    EXPECT_LT(p[17] | (p[18] << 8) | (p[19] << 16), 1000000);
    const int sent = secondOfDay(p[14], p[15], p[16]);
    const int then = secondOfDay(before.hours, before.minutes, before.seconds);
    // Adding 86400 before the modulo keeps the difference non-negative across midnight. Sent at
    // 0:00:02 (2) against 23:59:59 (86399), it gives (2 − 86399 + 86400) % 86400 = 3.
    const int drift = (sent - then + 86400) % 86400;
    EXPECT_LE(drift, 5);
}

// The timing line goes to the log file only; the hub (and so the console) never sees it.
TEST(ControlSenders, VSyncLogWritesOneLogFileLinePerPacket)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The data root must be set before initLogFile, so that the log file is created under the
    // temporary directory.
    setDataRoot(dir.path().toStdString());
    test::HubRecorder hub("VSyncLogTest", true);
    IoThreads io;
    LoopbackPeer tiles;
    UdpDevice device(io.service, kLoopback, tiles.port(), true);
    LogFile& logFile = initLogFile();
    logFile.enabled = true;
    VSyncSource source;
    source.framesSent = 0x10F01;

    // Only the second send runs with vsyncLog set, so exactly one line is expected.
    device.sendVSync(source, 0.0168, 1.0 / 60, 1.0 / 60, 8); // log off: no line
    vsyncLog = true;
    device.sendVSync(source, 0.0168, 1.0 / 60, 1.0 / 60, 8);
    // vsyncLog and the log file's enabled flag are process-wide, so they are turned back off
    // before the checks for later tests.
    vsyncLog = false;
    logFile.enabled = false;

    const std::string text = test::readAll(dir.path().toStdString() + "/logs/tarn64_00000.log");
    const std::string line = ": " + vsyncLogLine(0x10F01, 8, 0.0168, 1.0 / 60, 1.0 / 60) + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // Equal first and last positions mean the line appears once and only once.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_TRUE(hub.logTexts().empty());
    // Both packets are still sent whether or not the line is logged.
    EXPECT_TRUE(tiles.receive());
    EXPECT_TRUE(tiles.receive());
}

TEST(ControlSenders, GammaTargetByLockMode)
{
    struct Case {
        std::int32_t lockMode;
        bool geoFallback;
        double schedule;
        double sensor;
        std::int32_t expected;
    };
    // Mode 1 takes the schedule value and mode 2 the sensor value, each truncated (500.9 gives
    // 500). With geoFallback set, mode 2 gives the schedule's 150 when it is below the sensor's
    // 300.9. Unknown modes such as 7 or −1, and mode 0, give source.target.
    const Case cases[] = {
        {0, false, 500.9, 300.9, 250},  {1, false, 500.9, 300.9, 500}, {2, false, 500.9, 300.9, 300},
        {2, true, 500.9, 300.9, 300},   {2, true, 150.7, 300.9, 150},  {1, true, 150.7, 300.9, 150},
        {7, true, 150.7, 300.9, 250},   {-1, false, 1.0, 1.0, 250},
    };
    for (const auto& c : cases) {
        GammaSource source;
        source.target = 250;
        source.lockMode = c.lockMode;
        source.geoFallback = c.geoFallback;
        source.currentTarget = c.schedule;
        source.sensorTarget = c.sensor;
        EXPECT_EQ(gammaBrightnessTarget(source), c.expected) << c.lockMode << " " << c.geoFallback;
    }
}

TEST(ControlSenders, GammaColourModeByForcedYuvAndCapabilities)
{
    struct Case {
        std::int32_t forced;
        bool first;
        bool second;
        std::uint32_t expected;
    };
    // Forced space 2 gives mode 2 only when the second capability is set, and 1 otherwise. Forced
    // 0 gives 0 with only the first capability and 1 with only the second. Forced 1, 3 and unknown
    // 9 all give 1.
    const Case cases[] = {
        {3, true, true, 1}, {2, false, true, 2}, {2, true, false, 1}, {0, true, false, 0},
        {0, false, true, 1}, {1, true, true, 1}, {9, true, true, 1},
    };
    for (const auto& c : cases) {
        GammaSource source;
        source.colourSpace = c.forced;
        source.firstColourCapability = c.first;
        source.secondColourCapability = c.second;
        EXPECT_EQ(gammaColourMode(source), c.expected) << c.forced << c.first << c.second;
    }
}

TEST(ControlSenders, GammaOnlyEvery32ndFrameAndTheFirstThree)
{
    // Frames 0 to 2 and every multiple of 32 are due. 0x100000001 would be 1, and so due, if cut
    // to 32 bits, so its case shows the full 64-bit count is used.
    for (std::uint64_t frames : {0ull, 1ull, 2ull, 32ull, 64ull, 0x100000000ull})
        EXPECT_TRUE(gammaDue(frames)) << frames;
    for (std::uint64_t frames : {3ull, 4ull, 31ull, 33ull, 63ull, 0x100000001ull})
        EXPECT_FALSE(gammaDue(frames)) << frames;
}

TEST(ControlSenders, DefaultGammaOnTheWire)
{
    IoThreads io;
    LoopbackPeer tiles;
    UdpDevice device(io.service, kLoopback, tiles.port(), true);
    GammaSource source; // default colour settings, lock mode 0, target 200
    source.changeCount = 17;
    ASSERT_TRUE(device.sendGamma(source, 1.0));
    const auto got = tiles.receive();
    ASSERT_TRUE(got);
    const auto& p = got->bytes;
    // The packet is 122 bytes of type 9, sent to ids 1 to 0xFFFF. Gamma 2.2 is 16.16 fixed point
    // with the integer half first (0x00023333). The three gains are 1.0, and the target 200 is
    // 0xC8.
    ASSERT_EQ(p.size(), 122u);
    EXPECT_EQ(wire::getU16(p.data(), 2), 9);
    EXPECT_EQ(bytesAt(p, 6, 4), (std::vector<std::uint8_t>{0x01, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(bytesAt(p, 10, 4), (std::vector<std::uint8_t>{0x02, 0x00, 0x33, 0x33}));
    for (std::size_t gain : {14, 18, 22})
        EXPECT_EQ(bytesAt(p, gain, 4), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00})) << gain;
    EXPECT_EQ(bytesAt(p, 26, 4), (std::vector<std::uint8_t>{0xC8, 0x00, 0x00, 0x00}));
    EXPECT_EQ(wire::getU32(p.data(), 30), 1u); // forced mode 3
    // Bytes 34 to 65 stay zero, and the change count follows at 66.
    for (std::size_t z = 34; z < 66; ++z)
        ASSERT_EQ(p[z], 0) << z;
    EXPECT_EQ(wire::getU32(p.data(), 66), 17u);
    // The 3×3 matrix at 70 is written row by row as fixed-point values and equals the identity.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(bytesAt(p, 70 + (row * 3 + col) * 4, 4),
                      row == col ? (std::vector<std::uint8_t>{1, 0, 0, 0}) : (std::vector<std::uint8_t>{0, 0, 0, 0}));
    // These are the brightness, contrast and saturation fields that
    // GammaLayoutWithDefaultScreenColours fills, here all 1.0, and 118 is 0.
    for (std::size_t one : {106, 110, 114})
        EXPECT_EQ(bytesAt(p, one, 4), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00})) << one;
    EXPECT_EQ(bytesAt(p, 118, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(ControlSenders, GammaBrightnessIsFactorTimesScreenBrightness)
{
    GammaSource source;
    source.brightness = 0.5;
    std::uint8_t packet[GammaPacket::kSize];
    // The factor 0.5 times the screen brightness 0.5 gives 0.25. In 16.16 that is integer 0 and
    // fraction 0x4000.
    ASSERT_EQ(gammaPacket(source, 0.5).build(packet, sizeof packet), GammaPacket::kSize);
    EXPECT_EQ(wire::getU16(packet, 106), 0);      // integer half
    EXPECT_EQ(wire::getU16(packet, 108), 0x4000); // 0.25
}

TEST(ControlSenders, SectionTileIdsAndGammaFromTheSectionsScreen)
{
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    // An empty section gives (0, 0). With the all-tiles flag it gives 1 to kAllTileIds instead.
    EXPECT_EQ(sectionTileIds(*section, false), std::make_pair(std::uint16_t{0}, std::uint16_t{0}));
    EXPECT_EQ(sectionTileIds(*section, true), std::make_pair(std::uint16_t{1}, kAllTileIds));
    for (std::uint32_t id : {4u, 5u, 9u}) {
        section->tiles.push_back(test::freshTile());
        section->tiles.back()->id = id;
    }
    // Ids span the section's tiles, here 4 to 9, with 5 between them.
    EXPECT_EQ(sectionTileIds(*section, false), std::make_pair(std::uint16_t{4}, std::uint16_t{9}));

    screen->gamma = 2.4;
    screen->brightness = 0.8;
    screen->colourSpace = 2;
    screen->changeCount = 5;
    screen->schedule.lockMode = 1;
    screen->schedule.currentTarget = 321.7;
    section->secondColourCapability = true;
    const GammaSource source = gammaSource(*screen, *section, false);
    EXPECT_EQ(source.firstId, 4);
    EXPECT_EQ(source.lastId, 9);
    EXPECT_EQ(source.gamma, 2.4);
    EXPECT_EQ(source.brightness, 0.8);
    EXPECT_EQ(source.changeCount, 5u);
    // Lock mode 1 takes the schedule's 321.7 truncated to 321. Colour space 2 with the second
    // capability gives mode 2.
    EXPECT_EQ(gammaBrightnessTarget(source), 321);
    EXPECT_EQ(gammaColourMode(source), 2u);

    // The section's adapter gives the VSync its counter and firmware.
    IoThreads io;
    LoopbackPeer tiles;
    UdpDevice device(io.service, kLoopback, tiles.port(), true);
    auto adapter = std::make_shared<Adapter>();
    adapter->framesSent = 0x1234;
    adapter->minFirmware = 515;
    section->adapterLink = adapter;
    // Ids come from the section's tiles, the frame counter from the adapter (0x1234 at word 12),
    // and firmware 515 puts the filtered 0.02 s at offset 24.
    EXPECT_TRUE(sendVSync(device, *section, 0.0168, 0.02, 1.0 / 60, 8, false));
    auto got = tiles.receive();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->bytes.size(), 28u);
    EXPECT_EQ(wire::getU16(got->bytes.data(), 6), 4);
    EXPECT_EQ(wire::getU16(got->bytes.data(), 8), 9);
    EXPECT_EQ(wire::getU16(got->bytes.data(), 12), 0x1234);
    EXPECT_EQ(wire::getU32(got->bytes.data(), 24), 20000u);

    // With the flag set, the Gamma goes to ids 1 to 0xFFFF, as sectionTileIds(…, true) does.
    EXPECT_TRUE(sendGamma(device, *section, 1.0, true));
    got = tiles.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes.size(), 122u);
    EXPECT_EQ(wire::getU16(got->bytes.data(), 6), 1);
    EXPECT_EQ(wire::getU16(got->bytes.data(), 8), 0xFFFF);

    // Once the screen or the adapter is gone the section's packets are skipped.
    screen.reset();
    adapter.reset();
    // Both sends fail once the test's own references are released, so the section keeps neither
    // the screen nor the adapter alive. The 100 ms wait shows no datagram was sent.
    EXPECT_FALSE(sendGamma(device, *section, 1.0, false));
    EXPECT_FALSE(sendVSync(device, *section, 0.0168, 0.02, 1.0 / 60, 8, false));
    EXPECT_FALSE(tiles.receive(100));
}

TEST(ControlSenders, EachSenderSendsItsPacketOnce)
{
    IoThreads io;
    LoopbackPeer broadcast, tile;
    // The device's default destination is the broadcast peer. Per-tile senders go to the tile's
    // endpoint, and SetTileIP goes to the default destination.
    UdpDevice device(io.service, kLoopback, broadcast.port(), true);
    const auto target = test::freshTile();
    target->id = 12;
    target->endpoint = tile.endpoint();
    const Tile& t = *target;

    struct Expect {
        LoopbackPeer* peer;
        PacketType type;
        std::size_t size;
        std::uint16_t firstId;
        std::uint16_t lastId;
        std::uint16_t word10;
    };
    // All sends are made before any receive, so the expected order below is the send order.
    ASSERT_TRUE(device.sendAnybodyThere(anybodyThereArgument::SubnetStatus, t.endpoint, 1, kAllTileIds));
    ASSERT_TRUE(device.sendRequestStat(t));
    ASSERT_TRUE(device.sendRequestProof(t));
    ASSERT_TRUE(device.sendProofSetStatus(t, 3));
    ASSERT_TRUE(device.sendSetDebugStatus(t, 0x1FF, 0xABCD));
    ASSERT_TRUE(device.sendReset(t));
    ASSERT_TRUE(device.sendLaunchIap(t));
    const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // sendSetTileIP takes the address in network order, hence htonl. The packet carries the
    // host-order value little-endian, lowest octet first, as the bytes at 16 show.
    ASSERT_TRUE(device.sendSetTileIP(MacAddress::fromBytes(mac), htonl(0x0A4D0014), 21));
    // word10 is the first word after the header. For AnybodyThere it is the argument (8 for
    // SubnetStatus). For proofSetStatus it is the status 3, and SetDebugStatus keeps only the low
    // byte of 0x1FF. For SetTileIP it is the MAC's first two bytes read as one little-endian word
    // (02 11 gives 0x1102).
    const Expect expected[] = {
        {&tile, PacketType::AnybodyThere, 12, 1, kAllTileIds, 8},
        {&tile, PacketType::RequestStat, 12, 12, 12, 0},
        {&tile, PacketType::requestProof, 12, 12, 12, 0},
        {&tile, PacketType::proofSetStatus, 12, 12, 12, 3},
        {&tile, PacketType::SetDebugStatus, 14, 12, 12, 0x00FF},
        {&tile, PacketType::Reset, 12, 12, 12, 0},
        {&tile, PacketType::LaunchIap, 12, 12, 12, 0},
        {&broadcast, PacketType::SetTileIP, 26, 0, kAllTileIds, 0x1102},
    };
    for (const auto& e : expected) {
        const auto got = e.peer->receive();
        ASSERT_TRUE(got) << packetTypeName(e.type);
        const auto& p = got->bytes;
        ASSERT_EQ(p.size(), e.size) << packetTypeName(e.type);
        EXPECT_EQ(wire::getU16(p.data(), 2), static_cast<std::uint16_t>(e.type));
        EXPECT_EQ(wire::getU16(p.data(), 6), e.firstId) << packetTypeName(e.type);
        EXPECT_EQ(wire::getU16(p.data(), 8), e.lastId) << packetTypeName(e.type);
        EXPECT_EQ(wire::getU16(p.data(), 10), e.word10) << packetTypeName(e.type);
        if (e.type == PacketType::SetDebugStatus) {
            EXPECT_EQ(wire::getU16(p.data(), 12), 0xABCD);
        }
        if (e.type == PacketType::SetTileIP) {
            EXPECT_EQ(bytesAt(p, 16, 4), (std::vector<std::uint8_t>{0x14, 0x00, 0x4D, 0x0A})); // 10.77.0.20
            EXPECT_EQ(wire::getU32(p.data(), 20), 0u);
            EXPECT_EQ(wire::getU16(p.data(), 24), 21);
        }
    }
    // Both peers are silent afterwards, so each sender sent exactly one packet.
    EXPECT_FALSE(tile.receive(100));
    EXPECT_FALSE(broadcast.receive(10));
}

TEST(ControlSenders, PerTickSendersDoNotAllocate)
{
    IoThreads io;
    LoopbackPeer tiles;
    UdpDevice device(io.service, kLoopback, tiles.port(), true);
    VSyncSource vsync;
    GammaSource gamma;
    // These first sends happen before counting starts, so the ring's one-time setup is not
    // counted.
    device.sendVSync(vsync, 0.0167, 0.0167, 1.0 / 60, 8); // first use sets the ring up
    device.sendGamma(gamma, 1.0);

    allocations = 0;
    countAllocations = true;
    // Frames 0 to 49 make 50 VSyncs. gammaDue is true for 0, 1, 2 and 32, so four Gammas go with
    // them. Only this thread's allocations count.
    for (int i = 0; i < 50; ++i) {
        vsync.framesSent = static_cast<std::uint64_t>(i);
        device.sendVSync(vsync, 0.0167, 0.0167, 1.0 / 60, 8);
        if (gammaDue(vsync.framesSent))
            device.sendGamma(gamma, 1.0);
    }
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    int received = 0;
    // The first two receives may wait up to 5 s while delivery starts. After that, 200 ms of
    // silence ends the loop.
    while (tiles.receive(received < 2 ? 5000 : 200))
        ++received;
    EXPECT_EQ(received, 2 + 50 + 4); // Gamma on frames 0, 1, 2 and 32 after the first pair
}
