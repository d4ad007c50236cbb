// The transfer threads against the simulated wall (walls/transfer.json): a 2 x 2 section of
// 40 x 40 tiles (ids 1-4), a 64 x 32 tile (id 5) and a 40 x 20 tile (id 6), each section on a
// screen of its own. The test plays the queueing thread and the frame timer: it builds the
// packets, ticks, and counts what every tile received per tick.
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/wall/adapter_sections.h"
#include "foundation/program_clock.h"
#include "tests/support/hub_recorder.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/section_rig.h"
#include "tests/support/tile_wall.h"
#include "tiles/adapter.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

std::uint32_t networkOrder(const std::string& dotted)
{
    return htonl(UdpEndpoint::fromText(dotted, 0).ipv4());
}

bool waitFor(const std::function<bool()>& done, double seconds = 5.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const char* const kSectionA[] = {"0.0", "0.1", "0.2", "0.3"};

// The adapter, its sections and an engine whose transfer thread sends to the wall.
struct Rig {
    TileWall& wall;
    IoThreads io;
    Engine engine;
    std::shared_ptr<Adapter> adapter = std::make_shared<Adapter>();
    SectionRig a{10, 2, 2, PixelFormat::Rgb8, 0};
    SectionRig b{11, 1, 1, PixelFormat::Rgb16, 1};
    SectionRig c{1, 1, 1, PixelFormat::Rgb16, 2};
    std::vector<std::shared_ptr<ScreenSection>> all{a.section, b.section, c.section};

    explicit Rig(TileWall& w) : wall(w)
    {
        engineStop = false;
        queueStop = false;
        timerStop = false;
        extraFrameSkip = 0;
        resetFrameTiming();
        programClock.start();
        engine.transferIo = io.service;
        adapter->deviceName = wall.adapterName();
        adapter->friendlyName = "Wall";
        adapter->ip = networkOrder(wall.adapterIp());
        adapter->mask = htonl(~0u << (32 - wall.prefix()));
        place(a, {"0.0", "0.1", "0.2", "0.3"});
        place(b, {"1.0"});
        place(c, {"1.1"});
        engine.buildSectionSlots(all);
        engine.resetPacketSets(all);
    }

    ~Rig()
    {
        engine.joinTransferThreads();
        transferStop = false;
        engineStop = false;
        timerStop = false;
        queueStop = false;
        engine.timing.vsyncSkips = 0;
    }

    void place(SectionRig& s, std::vector<std::string> names)
    {
        s.section->adapterLink = adapter;
        for (std::size_t j = 0; j < names.size(); ++j) {
            const WallTile& t = wall.tile(names[j]);
            Tile& tile = *s.section->tiles[j];
            tile.id = t.id;
            tile.endpoint = UdpEndpoint::fromText(t.ip, kTilePort);
            tile.adapterLink = adapter;
        }
    }

    void build(unsigned seed) { buildFrame(engine, all, seed); }

    // Counter and time change together, as the thread reads them.
    void tick()
    {
        {
            std::lock_guard<std::mutex> guard(engine.tickMutex);
            tickCounter.fetch_add(1);
            tickTime.store(tickTime.load() + 1.0 / 60.0, std::memory_order_release);
        }
        engine.tickCondition.notify_all();
    }

    // Ticks until the transfer thread has started one more frame (a tick that came before the
    // thread listened is repeated).
    void frame()
    {
        const std::uint32_t before = adapter->framesSent;
        for (int attempt = 0; attempt < 25 && adapter->framesSent == before; ++attempt) {
            tick();
            waitFor([&] { return adapter->framesSent != before; }, 0.2);
        }
        ASSERT_EQ(adapter->framesSent, before + 1);
    }

    void start()
    {
        engine.startTransferThreads({adapter});
        frame(); // the thread listens from here on
    }

    // Waits until the tile has acted on `count` packets of the type.
    void expectCount(const std::string& tile, const char* type, int count)
    {
        waitFor([&] { return wall.count(tile, type) >= count; });
        EXPECT_EQ(wall.count(tile, type), count) << tile << " " << type;
    }

    // The tile shows its part of the section's picture (the inUse picture of the last build),
    // after at least `frames` pictures.
    void expectPicture(const SectionRig& s, std::size_t j, const std::string& tile, int frames)
    {
        const FrameInfo fi = s.section->frameInfo();
        const TileDef& def = s.def();
        const PixelPoint at = s.section->tileGeometry(static_cast<std::int32_t>(j), true);
        const SectionBuffer& picture = engine.sectionSlots.at(static_cast<std::size_t>(s.section->listIndex))->inUse;
        const std::vector<std::uint8_t> expected =
            expectedTile(picture, at.x, at.y, static_cast<std::int32_t>(def.width), static_cast<std::int32_t>(def.height),
                         fi.format, static_cast<float>(s.screen->gamma));
        TilePicture shown;
        waitFor([&] {
            shown = wall.picture(tile);
            return shown.frames >= frames && shown.pixels == expected && shown.missingRows.empty();
        });
        EXPECT_GE(shown.frames, frames) << tile;
        EXPECT_EQ(shown.format, fi.format) << tile;
        EXPECT_EQ(shown.width, static_cast<int>(def.width));
        EXPECT_THAT(shown.missingRows, ::testing::IsEmpty()) << tile;
        EXPECT_TRUE(shown.pixels == expected) << tile << " format " << fi.format;
    }
};

std::uint16_t packetsOf(const SectionRig& s)
{
    return static_cast<std::uint16_t>(packetsPerTile(s.section->tileType, s.section->frameInfo().format));
}

} // namespace

TEST(TransferOnWall, EveryTileShowsItsPartOfTheSectionPictureInEveryFormat)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = rig.all;
    rig.start();
    for (std::int32_t format = 0; format < PixelFormat::Concrete; ++format) {
        rig.a.screen->activeFormat = format;
        rig.build(100 + static_cast<unsigned>(format));
        // One frame sends the packets, the next VSync shows them.
        rig.frame();
        rig.frame();
        for (std::size_t j = 0; j < 4; ++j)
            rig.expectPicture(rig.a, j, kSectionA[j], format + 1);
    }
    rig.expectPicture(rig.b, 0, "1.0", 1);

    // TAV_WALL_PNG keeps a copy to look at.
    QTemporaryDir dir;
    const char* keep = std::getenv("TAV_WALL_PNG");
    const std::string png = keep ? keep : dir.filePath("wall.png").toStdString();
    wall->writePng(png);
    std::ifstream file(png, std::ios::binary);
    std::vector<char> head(24);
    ASSERT_TRUE(file.read(head.data(), 24));
    EXPECT_EQ(std::string(head.data() + 1, 3), "PNG");
    const auto* h = reinterpret_cast<const std::uint8_t*>(head.data());
    EXPECT_EQ(h[16] << 24 | h[17] << 16 | h[18] << 8 | h[19], 3 * 64); // three cells of the widest tile
    EXPECT_EQ(h[20] << 24 | h[21] << 16 | h[22] << 8 | h[23], 2 * 40);
}

TEST(TransferOnWall, TilesWhoseHeightThePacketCountDoesNotDivideShowEveryRow)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = {rig.b.section, rig.c.section};
    rig.build(9);
    rig.start();
    rig.frame();
    rig.expectCount("1.0", "Video", 2 * 11); // 64 x 32 Rgb16
    rig.expectCount("1.1", "Video", 2 * 8);  // 40 x 20 Rgb16
    rig.expectPicture(rig.b, 0, "1.0", 1);
    rig.expectPicture(rig.c, 0, "1.1", 1);
}

TEST(TransferOnWall, OneVSyncPerTickAndGammaOnFramesOneTwoAndEveryThirtySecond)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = rig.all;
    rig.build(1);
    rig.start();
    for (int f = 2; f <= 33; ++f)
        rig.frame();
    // One VSync per section and frame, each addressed to its own section's tiles.
    for (const char* tile : {"0.0", "0.3", "1.0", "1.1"}) {
        rig.expectCount(tile, "VSync", 33);
        rig.expectCount(tile, "Gamma", 3); // frames 1, 2 and 32
    }
    rig.expectCount("0.2", "Video", 33 * packetsOf(rig.a));
    rig.expectCount("1.1", "Video", 33 * packetsOf(rig.c));
    const auto vsync = wall->received("0.0", "VSync").back();
    EXPECT_EQ(wire::getU16(vsync.data(), 6), 1);
    EXPECT_EQ(wire::getU16(vsync.data(), 8), 4);
    EXPECT_EQ(wire::getU16(vsync.data(), 12), 33); // the adapter's frame counter

    // All sections on one screen: one VSync for every tile of the adapter.
    rig.adapter->singleScreen = true;
    rig.frame();
    rig.expectCount("0.0", "VSync", 34);
    rig.expectCount("1.1", "VSync", 34);
    const auto all = wall->received("1.1", "VSync").back();
    EXPECT_EQ(wire::getU16(all.data(), 6), 1);
    EXPECT_EQ(wire::getU16(all.data(), 8), 0xFFFF);
}

TEST(TransferOnWall, VsyncSkipsOneSendsOnEverySecondTickOnly)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = {rig.a.section};
    rig.build(2);
    rig.start();
    rig.engine.timing.vsyncSkips = 1;
    rig.expectCount("0.0", "VSync", 1);
    const std::uint32_t start = rig.adapter->framesSent;
    const int vsyncs = 1;
    std::uint32_t expected = start;
    for (int k = 0; k < 8; ++k) { // four of eight consecutive counters are even
        rig.tick();
        if (tickCounter.load() % 2 == 0) {
            ++expected;
            ASSERT_TRUE(waitFor([&] { return rig.adapter->framesSent == expected; })) << k;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.adapter->framesSent, start + 4);
    rig.expectCount("0.0", "VSync", vsyncs + 4);
}

TEST(TransferOnWall, RedundantSendsRepeatVSyncAndGammaThriceAndVideoTwice)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = {rig.a.section};
    rig.engine.redundantSends = true;
    rig.build(3);
    rig.start(); // frame 1: Gamma is due
    rig.frame();
    for (const char* tile : kSectionA) {
        rig.expectCount(tile, "VSync", 6);
        rig.expectCount(tile, "Gamma", 6);
        rig.expectCount(tile, "Video", 2 * 2 * packetsOf(rig.a));
    }
    for (std::size_t j = 0; j < 4; ++j)
        rig.expectPicture(rig.a, j, kSectionA[j], 1);
}

TEST(TransferOnWall, FrameSkipAndVsyncOnlySectionsLeaveTheOthersTheirPictures)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = rig.all;
    rig.a.section->frameSkip = 1;
    rig.b.section->vsyncOnly = true;
    rig.build(4);
    rig.start();
    for (int f = 2; f <= 4; ++f)
        rig.frame();
    rig.expectCount("0.1", "Video", 2 * packetsOf(rig.a)); // adapter frames 2 and 4
    rig.expectCount("1.0", "VSync", 4);
    rig.expectCount("1.0", "Gamma", 2);
    rig.expectCount("1.0", "Video", 0);
    rig.expectCount("1.1", "Video", 4 * packetsOf(rig.c));
    rig.expectPicture(rig.c, 0, "1.1", 3);
    rig.expectPicture(rig.a, 1, "0.1", 1);
}

TEST(TransferOnWall, FlowControlPacesWithoutLosingPackets)
{
    TAV_REQUIRE_WALL(wall);
    for (const std::int32_t mode : {1, 2}) {
        wall->reset();
        Rig rig(*wall);
        rig.adapter->sections = rig.all;
        rig.adapter->flowControl = mode;
        rig.adapter->flowAmount = 3;
        rig.build(5);
        rig.start();
        // The automatic amount starts from a fifth of the packets per frame.
        const std::int32_t total = packetsOf(rig.a) * 4 + packetsOf(rig.b) + packetsOf(rig.c);
        EXPECT_EQ(pacingTotal(*rig.adapter), total);
        EXPECT_EQ(rig.adapter->autoFlowAmount, total / 5);
        for (int f = 2; f <= 6; ++f)
            rig.frame();
        for (const char* tile : {"0.0", "0.3"})
            rig.expectCount(tile, "Video", 6 * packetsOf(rig.a));
        rig.expectCount("1.0", "Video", 6 * packetsOf(rig.b));
        EXPECT_GE(rig.adapter->currentFlowAmount, 1);
        rig.expectPicture(rig.b, 0, "1.0", 5);
    }
}

TEST(TransferOnWall, AdaptersPastTheStatisticsTableRunWithoutStatistics)
{
    TAV_REQUIRE_WALL(wall);
    HubRecorder hub("stats", true);
    Rig rig(*wall);
    std::vector<std::shared_ptr<Adapter>> adapters;
    for (int i = 0; i < 18; ++i) {
        auto adapter = std::make_shared<Adapter>();
        adapter->deviceName = rig.adapter->deviceName;
        adapter->friendlyName = "Extra " + std::to_string(i);
        adapter->ip = rig.adapter->ip;
        adapter->mask = rig.adapter->mask;
        adapters.push_back(adapter);
    }
    adapters[17] = rig.adapter; // the last one feeds the wall
    rig.adapter->sections = {rig.a.section};
    rig.build(6);
    rig.engine.startTransferThreads(adapters);
    // Ticks until every thread has sent three frames (a thread that was not listening yet
    // misses a tick).
    const auto behind = [&] {
        return std::any_of(adapters.begin(), adapters.end(), [](const auto& a) { return a->framesSent < 3; });
    };
    for (int t = 0; t < 50 && behind(); ++t) {
        rig.tick();
        waitFor([&] { return !behind(); }, 0.1);
    }
    EXPECT_FALSE(behind());
    rig.expectPicture(rig.a, 2, "0.2", 1);
    EXPECT_EQ(adapterTiming(16), nullptr);
    EXPECT_GE(adapterTiming(15)->frameInterval.count(), 3u);
    const auto texts = hub.logTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.rfind("Timing statistics cover", 0) == 0; }),
              1);
    for (const auto& adapter : adapters)
        EXPECT_THAT(texts, ::testing::Contains("tranfer thread for adapter " + adapter->friendlyName + " created..."));
}

TEST(TransferOnWall, WithTheFrameTimerEveryFrameCarriesOneVSyncAndAllPackets)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    rig.adapter->sections = {rig.a.section, rig.c.section};
    rig.build(7);
    rig.engine.startTimerThread();
    rig.engine.startTransferThreads({rig.adapter});
    ASSERT_TRUE(waitFor([&] { return rig.adapter->framesSent >= 30; }, 20.0));
    rig.engine.joinTransferThreads();
    rig.engine.joinTimerThread();
    const int frames = static_cast<int>(rig.adapter->framesSent);
    EXPECT_LE(frames, tickCounter.load());
    rig.expectCount("0.0", "VSync", frames);
    rig.expectCount("1.1", "VSync", frames);
    rig.expectCount("0.3", "Video", frames * packetsOf(rig.a));
    rig.expectCount("1.1", "Video", frames * packetsOf(rig.c));
    rig.expectPicture(rig.c, 0, "1.1", 1);
    timerStop = false;
}

// Each transfer thread's own clock starts with the thread: were the jitter taken on those clocks,
// threads started a second apart would report that second as jitter on every tick. On the
// engine's one clock what remains is how far apart they answer the same tick.
TEST(TransferOnWall, JitterIsTakenOnTheEnginesClockSoThreadsStartedApartShowNoStartGap)
{
    TAV_REQUIRE_WALL(wall);
    Rig rig(*wall);
    auto later = std::make_shared<Adapter>();
    later->deviceName = rig.adapter->deviceName;
    later->friendlyName = "Later";
    later->ip = rig.adapter->ip;
    later->mask = rig.adapter->mask;
    rig.start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rig.engine.startTransferThreads({later});

    // Ticks until both threads have started ten frames more, each tick answered by both.
    const std::uint32_t first = rig.adapter->framesSent;
    const std::uint32_t second = later->framesSent;
    const auto behind = [&] { return rig.adapter->framesSent < first + 10 || later->framesSent < second + 10; };
    for (int t = 0; t < 200 && behind(); ++t) {
        const std::uint32_t a = rig.adapter->framesSent, b = later->framesSent;
        rig.tick();
        waitFor([&] { return rig.adapter->framesSent != a && later->framesSent != b; }, 0.5);
    }
    ASSERT_FALSE(behind());
    const TransferJitter& jitter = transferJitter();
    EXPECT_GE(jitter.jitter.count(), 5u);
    EXPECT_LT(jitter.jitter.average(), 0.25) << "seconds apart, over " << jitter.jitter.count() << " ticks";
}
