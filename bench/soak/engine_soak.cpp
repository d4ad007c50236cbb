// Soak run of the whole engine: a moving test pattern streamed at 60 Hz to a simulated wall of 64
// tiles (8 strands of 8) for a given time (default 600 s). Prints the resident memory after the
// first minute and at the end, and the ticks that came late. Run under the wall harness:
//   cd tests/wall && python3 ../support/wall_netns.py --wall walls/soak64.json -- build/bench/bench_soak [seconds]
#include "engine/engine.h"
#include "engine/engine_flags.h"
#include "engine/engine_timing_stats.h"
#include "engine/screen.h"
#include "engine/screen_list.h"
#include "engine/screen_section.h"
#include "tests/support/fresh_tile.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/tile_wall.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"
#include "tiles/send_ring.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/udp_device.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <shared_mutex>
#include <thread>

using namespace tavrel;
using namespace tavrel::test;

namespace {

long residentKb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident kB of the tile network's send ring: one mapping of SendRing::kBytes, touched slot by
// slot as the ring fills for the first time, flat once it has wrapped.
long sendRingKb()
{
    const long size = static_cast<long>((SendRing::kBytes + 4095) / 4096 * 4);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    long lastSize = -1;
    while (std::getline(smaps, line)) {
        if (line.rfind("Size:", 0) == 0)
            lastSize = std::atol(line.c_str() + 5);
        else if (line.rfind("Rss:", 0) == 0 && lastSize == size)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

std::atomic<std::uint64_t> ticks{0};
std::atomic<std::uint64_t> lateTicks{0};   // more than 2 ms after the frame period
std::atomic<std::uint64_t> missedTicks{0}; // more than half a period late
std::atomic<double> worstInterval{0};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    std::string reason;
    auto wall = TileWall::fromEnvironment(&reason);
    if (!wall) {
        std::printf("soak: no simulated wall: %s\n", reason.c_str());
        return 77;
    }
    wall->reset();
    const auto& wallTiles = wall->tiles();
    const std::int32_t type = findTileDef(wallTiles.front().model).tileType;

    IoThreads io;
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = wall->adapterName();
    adapter->ip = htonl(UdpEndpoint::fromText(wall->adapterIp(), 0).ipv4());
    adapter->mask = htonl(~0u << (32 - wall->prefix()));
    adapter->autoEnumerate = true;
    auto screen = std::make_shared<Screen>();
    screen->format = screen->activeFormat = PixelFormat::Rgb8;
    screen->input = InputKind::Pattern;
    screen->patternRenderer.setPattern(12); // X Grey, moving
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections = {section};
    section->tileType = type;
    section->width = 8;
    section->height = static_cast<std::int32_t>((wallTiles.size() + 7) / 8);
    section->wiring = Wiring::TopLeftAcross;
    section->adapterLink = adapter;
    for (std::size_t j = 0; j < wallTiles.size(); ++j) {
        auto tile = freshTile();
        tile->tileType = type;
        tile->indexInSection = static_cast<std::uint32_t>(j);
        tile->id = wallTiles[j].id;
        tile->endpoint = UdpEndpoint::fromText(wallTiles[j].ip, kTilePort);
        tile->adapterLink = adapter;
        section->tiles.push_back(tile);
    }
    adapter->sections = {section};
    ScreenList = {screen};
    SectionList = {section};
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = {adapter};
    }

    Engine engine;
    engine.transferIo = io.service;
    const double period = 1.0 / 60.0;
    engine.onVsyncTime = [period](double interval, double) {
        if (ticks.fetch_add(1) < 2)
            return; // the first intervals include the start
        if (interval > period + 0.002)
            lateTicks.fetch_add(1);
        if (interval > period * 1.5)
            missedTicks.fetch_add(1);
        if (interval > worstInterval.load())
            worstInterval.store(interval);
    };
    engine.engineThreadBody = [&engine](std::int32_t i) { engine.engineThreadMain(i); };
    engine.start(-2);

    long rssMinute = 0;
    long ringMinute = 0;
    const auto start = std::chrono::steady_clock::now();
    std::printf("soak: %zu tiles of %s, %d s at 60 Hz\n", wallTiles.size(), wallTiles.front().model.c_str(), seconds);
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        if (s == 60 || (seconds < 60 && s == 1)) {
            rssMinute = residentKb();
            ringMinute = sendRingKb();
        }
        if (s % 60 == 0)
            std::printf("soak: %4d s  rss %ld kB (send ring %ld kB)  ticks %llu  late %llu  missed %llu\n", s,
                        residentKb(), sendRingKb(),
                        static_cast<unsigned long long>(ticks.load()), static_cast<unsigned long long>(lateTicks.load()),
                        static_cast<unsigned long long>(missedTicks.load()));
        std::fflush(stdout);
    }
    const long rssEnd = residentKb();
    const long ringEnd = sendRingKb();
    EngineTimingStats stats;
    {
        std::lock_guard<std::mutex> guard(timingStatsMutex());
        stats = engineTimingStats();
    }
    const int frames = wall->picture(wallTiles.back().name).frames;
    engine.stop();
    std::printf("soak: rss after the first minute %ld kB, at the end %ld kB (%+.2f %%)\n", rssMinute, rssEnd,
                rssMinute ? 100.0 * (rssEnd - rssMinute) / rssMinute : 0.0);
    const long restMinute = rssMinute - ringMinute;
    const long restEnd = rssEnd - ringEnd;
    std::printf("soak: without the send ring: %ld kB after the first minute, %ld kB at the end (%+.2f %%)\n",
                restMinute, restEnd, restMinute ? 100.0 * (restEnd - restMinute) / restMinute : 0.0);
    std::printf("soak: ticks %llu, late (> period + 2 ms) %llu, missed (> 1.5 periods) %llu, worst interval %.2f ms\n",
                static_cast<unsigned long long>(ticks.load()), static_cast<unsigned long long>(lateTicks.load()),
                static_cast<unsigned long long>(missedTicks.load()), worstInterval.load() * 1000.0);
    std::printf("soak: engine frame %.3f ms, queueing frame %.3f ms, adapter frame starts > 2 ms apart %d, > 15 ms %d\n",
                stats.engineTime * 1000.0, stats.queueTime * 1000.0, stats.vsyncDelays, stats.vsyncDrops);
    std::printf("soak: pictures shown by the last tile %d\n", frames);
    return 0;
}
