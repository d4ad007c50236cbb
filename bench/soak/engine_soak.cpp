// Soak run of the whole engine: a moving test pattern streamed at 60 Hz to a simulated wall of 64
// tiles (8 strands of 8) for a given time (default 600 s). Prints the resident memory after the
// first minute and at the end, the ticks that came late, and per adapter the packets per second
// that reached the socket, the transfer thread's processor time per packet and its late frames
// (slower than the frame, or dropping a datagram). With more adapters (default 1, at most 4),
// each further adapter is a veth pair of its own in this namespace (the far end drops everything;
// fixed neighbour entries for its tiles) carrying a copy of the first wall's load. Run under the
// wall harness:
//   cd tests/wall && python3 ../support/wall_netns.py --wall walls/soak64.json -- build/bench/bench_soak [seconds] [adapters]
#include "bench/adapter_marks.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_timing_stats.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_list.h"
#include "engine/wall/screen_section.h"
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

#include <pthread.h>
#include <time.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <shared_mutex>
#include <thread>
#include <vector>
#include <algorithm>

using namespace tavrel;
using namespace tavrel::test;
using namespace tavrel::bench;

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

// Adapter k of the further ones: veth "tsk" = 10.(90 + k).0.1/16, tiles 10.(90 + k).1.0 onwards.
std::string extraAddress(int k, int tile)
{
    return "10." + std::to_string(90 + k) + (tile < 0 ? ".0.1" : "." + std::to_string(1 + tile / 256) + "." +
                                                                   std::to_string(tile % 256));
}

bool addExtraAdapter(int k, std::size_t tiles)
{
    std::string batch = "link add ts" + std::to_string(k) + " type veth peer name tsp" + std::to_string(k) +
                        "\naddr add " + extraAddress(k, -1) + "/16 brd + dev ts" + std::to_string(k) + "\nlink set ts" +
                        std::to_string(k) + " up\nlink set tsp" + std::to_string(k) + " up\n";
    for (std::size_t i = 0; i < tiles; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:54:%02x:00:%02x:%02x", 0x50 + k, static_cast<unsigned>(i >> 8) & 0xFF,
                      static_cast<unsigned>(i) & 0xFF);
        batch += "neigh add " + extraAddress(k, static_cast<int>(i)) + " lladdr " + mac + " dev ts" + std::to_string(k) +
                 " nud permanent\n";
    }
    FILE* ip = popen("ip -batch -", "w");
    if (!ip)
        return false;
    std::fwrite(batch.data(), 1, batch.size(), ip);
    return pclose(ip) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int adapterCount = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 4) : 1;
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
    std::vector<std::shared_ptr<Screen>> screens;
    std::vector<std::shared_ptr<ScreenSection>> sections;
    std::vector<std::shared_ptr<Adapter>> adapters;
    // A moving test pattern on a screen of its own for each adapter, on tiles at the given
    // addresses with the given ids.
    auto addWall = [&](const std::shared_ptr<Adapter>& a, auto tileAddress, auto tileId) {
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
        section->adapterLink = a;
        for (std::size_t j = 0; j < wallTiles.size(); ++j) {
            auto tile = freshTile();
            tile->tileType = type;
            tile->indexInSection = static_cast<std::uint32_t>(j);
            tile->id = tileId(j);
            tile->endpoint = UdpEndpoint::fromText(tileAddress(j), kTilePort);
            tile->adapterLink = a;
            section->tiles.push_back(tile);
        }
        a->sections = {section};
        screens.push_back(screen);
        sections.push_back(section);
        adapters.push_back(a);
    };
    addWall(
        adapter, [&](std::size_t j) { return wallTiles[j].ip; }, [&](std::size_t j) { return wallTiles[j].id; });
    for (int k = 1; k < adapterCount; ++k) {
        if (!addExtraAdapter(k, wallTiles.size())) {
            std::printf("soak: could not add adapter %d\n", k);
            return 1;
        }
        auto a = std::make_shared<Adapter>();
        a->deviceName = "ts" + std::to_string(k);
        a->ip = htonl(UdpEndpoint::fromText(extraAddress(k, -1), 0).ipv4());
        a->mask = htonl(0xFFFF0000u);
        addWall(
            a, [k](std::size_t j) { return extraAddress(k, static_cast<int>(j)); },
            [](std::size_t j) { return static_cast<std::uint16_t>(j + 1); });
    }
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i]->listIndex = static_cast<std::int32_t>(i);
    ScreenList = screens;
    SectionList = sections;
    {
        std::unique_lock<std::shared_mutex> guard(adapterRegistry().lock);
        adapterRegistry().adapters = adapters;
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
    std::printf("soak: %d adapter%s of %zu tiles of %s, %d s at 60 Hz\n", adapterCount, adapterCount == 1 ? "" : "s",
                wallTiles.size(), wallTiles.front().model.c_str(), seconds);
    // Per adapter from the first second on.
    std::vector<AdapterMark> first;
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        if (s == 1)
            first = markAdapters(engine, adapters);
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
    const std::vector<AdapterMark> last = markAdapters(engine, adapters);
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
    const std::uint32_t perTile = packetsPerTile(type, PixelFormat::Rgb8);
    for (std::size_t i = 0; i < adapters.size() && i < first.size(); ++i) {
        const double packets = double(last[i].frames - first[i].frames) * perTile * double(wallTiles.size()) -
                               double(last[i].dropped - first[i].dropped);
        const double span = seconds - 1;
        std::printf("soak: adapter %zu (%s): %.0f packets/s, %.2f us CPU a packet, late frames %llu, dropped %llu\n", i,
                    adapters[i]->deviceName.c_str(), span > 0 ? packets / span : 0.0,
                    packets > 0 ? (last[i].cpu - first[i].cpu) / packets * 1e6 : 0.0,
                    static_cast<unsigned long long>(last[i].late - first[i].late),
                    static_cast<unsigned long long>(last[i].dropped - first[i].dropped));
    }
    return 0;
}
