// The transfer threads at full load, inside a network namespace of their own: one veth pair per
// adapter (the far end drops everything; tiles that never answer ARP have fixed neighbour
// entries), walls of 72 x 72 tiles in Rgb16 (24 Video packets a tile) at 60 Hz, built on every
// tick as the queueing thread does (in parallel over the sections) and sent by the engine's timer
// and transfer threads, whose per-frame publication is the program's own.
//
// The sweep over adapters (1, 2, 4, each with the 8 x 8 wall that fills one Gigabit link) prints
// for each the packets per second that reached the sockets (datagrams dropped at a frame's
// deadline do not count), the transfer threads' processor time per packet and the late ticks: a
// tick is late when an adapter's transfer took longer than the frame, dropped a datagram, or had
// no frame for it. Then, on the same datagrams, a bare sendto and a bare sendmmsg loop (this
// machine's ceilings). With "grow", the single adapter's wall is also raised from 8 x 8 tiles
// until frames come late. Needs root.
//
//   bench_transfer [seconds per adapter count, default 60] [largest adapter count, default 4] [grow]

#include "bench/adapter_marks.h"
#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/packet_builders.h"
#include "engine/realtime/packet_set.h"
#include "engine/realtime/section_slot.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/wall/screen.h"
#include "engine/wall/screen_section.h"
#include "foundation/program_clock.h"
#include "tiles/adapter.h"
#include "tiles/io_service.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/udp_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::bench;

namespace {

constexpr int kTileType = 16; // 72 x 72
constexpr int kMaxTiles = 2048; // on the first adapter (the growing wall)
constexpr int kMaxAdapters = 4;
constexpr int kOtherAdapterTiles = 64;

std::string netns;

int sh(const std::string& command)
{
    return std::system(command.c_str());
}

// Adapter a is tb<2a> = 10.(78 + a).0.1/16, its tiles 10.(78 + a).1.0 onwards.
std::uint32_t adapterAddress(int a)
{
    return 0x0A000001u | static_cast<std::uint32_t>(78 + a) << 16;
}
std::uint32_t tileAddress(int a, int i)
{
    return (adapterAddress(a) & 0xFFFF0000u) + 0x100u + static_cast<std::uint32_t>(i);
}
std::string adapterName(int a)
{
    return "tb" + std::to_string(2 * a);
}

bool setUpNamespace()
{
    netns = "tavbench-" + std::to_string(getpid());
    if (sh("ip netns add " + netns) != 0)
        return false;
    std::string batch = "link set lo up\n";
    for (int a = 0; a < kMaxAdapters; ++a) {
        const std::uint32_t ip = adapterAddress(a);
        char line[200];
        std::snprintf(line, sizeof line,
                      "link add tb%d type veth peer name tb%d\naddr add %u.%u.%u.%u/16 brd + dev tb%d\n"
                      "link set tb%d up\nlink set tb%d up\n",
                      2 * a, 2 * a + 1, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, 2 * a, 2 * a, 2 * a + 1);
        batch += line;
        // Tiles that never answer ARP: fixed neighbour entries, so every unicast leaves at once.
        for (int i = 0; i < (a == 0 ? kMaxTiles : kOtherAdapterTiles); ++i) {
            const std::uint32_t t = tileAddress(a, i);
            std::snprintf(line, sizeof line, "neigh add %u.%u.%u.%u lladdr 02:54:%02x:00:%02x:%02x dev tb%d nud permanent\n",
                          t >> 24, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF, 0x42 + a, (i >> 8) & 0xFF, i & 0xFF, 2 * a);
            batch += line;
        }
    }
    FILE* ip = popen(("ip -n " + netns + " -batch -").c_str(), "w");
    if (!ip)
        return false;
    std::fwrite(batch.data(), 1, batch.size(), ip);
    if (pclose(ip) != 0)
        return false;
    const int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

struct Datagrams {
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<sockaddr_in> targets;
};

struct Run {
    int adapters = 1;
    int columns = 0;
    int rows = 0;
    double seconds = 0;
    unsigned ticks = 0;
    unsigned late = 0;   // ticks on which some adapter came late, dropped or had no frame
    unsigned slow = 0;   // adapter frames late or dropping (all adapters)
    unsigned missed = 0; // adapter ticks without a frame (all adapters)
    double packetsPerSecond = 0; // all adapters, reaching the sockets
    double cpuPerPacket = 0;     // seconds of the transfer threads
    double buildPerFrame = 0;
    std::uint64_t dropped = 0;
    Datagrams datagrams; // of the first adapter's last packet buffer
    int tiles() const { return columns * rows; }
};

// `adapters` adapters with a wall of columns x rows tiles each for `seconds`: the timer and the
// transfer threads of the engine, with this thread building the packets on every tick as the
// queueing thread does.
Run runWalls(const std::shared_ptr<IoService>& io, int adapters, int columns, int rows, double seconds)
{
    Run run;
    run.adapters = adapters;
    run.columns = columns;
    run.rows = rows;
    run.seconds = seconds;
    std::vector<std::shared_ptr<Screen>> screens; // sections hold them weakly
    std::vector<std::shared_ptr<ScreenSection>> sections;
    std::vector<std::shared_ptr<Adapter>> list;
    static std::uint32_t nextUid = 0;
    for (int a = 0; a < adapters; ++a) {
        auto screen = std::make_shared<Screen>();
        auto section = std::make_shared<ScreenSection>(screen);
        screen->sections.push_back(section);
        screen->format = screen->activeFormat = PixelFormat::Rgb16;
        section->tileType = kTileType;
        section->width = columns;
        section->height = rows;
        section->wiring = Wiring::TopLeftAcross;
        section->listIndex = a;
        auto adapter = std::make_shared<Adapter>();
        adapter->deviceName = adapterName(a);
        adapter->ip = htonl(adapterAddress(a));
        adapter->mask = htonl(0xFFFF0000); // /16
        adapter->sections = {section};
        adapter->singleScreen = true;
        section->adapterLink = adapter;
        for (int i = 0; i < columns * rows; ++i) {
            auto tile = tileForUid(BoardUid{0xBE7C0000u, nextUid++, 1}).first;
            tile->id = static_cast<std::uint32_t>(i + 1);
            tile->tileType = kTileType;
            tile->endpoint = UdpEndpoint(tileAddress(a, i), kTilePort);
            section->tiles.push_back(tile);
        }
        screens.push_back(screen);
        sections.push_back(section);
        list.push_back(adapter);
    }

    Engine engine;
    engine.transferIo = io;
    engine.settings.global.cycleFrame = 1.0 / 60.0;
    engine.publishTimingSettings();
    engine.buildSectionSlots(sections);
    engine.resetPacketSets(sections);
    for (auto& slotRef : engine.sectionSlots)
        for (auto& v : slotRef->write.rgb16()->pixels)
            v = static_cast<std::uint16_t>(&v - slotRef->write.rgb16()->pixels.data());

    engineStop = queueStop = timerStop = false;
    resetFrameTiming();
    programClock.start();
    engine.startTimerThread();
    engine.startTransferThreads(list);
    // Measured from after the first frames on: thread start-up is not part of the figures.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& adapter : list)
        while (adapter->lastFrameTime.load() == 0.0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const std::uint64_t ticks0 = tickCounter.load();
    const std::vector<AdapterMark> before = markAdapters(engine, list);
    // Ticks on which some adapter was late, from the adapters' late-frame counts as they move.
    std::vector<std::uint64_t> lateSeen(list.size());
    for (std::size_t a = 0; a < list.size(); ++a)
        lateSeen[a] = before[a].late;

    double buildCpu = 0.0;
    unsigned builds = 0;
    double seen = tickTime.load();
    std::uint64_t lastLateTick = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (tickTime.load() == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            continue;
        }
        seen = tickTime.load();
        const std::uint64_t tick = tickCounter.load();
        for (std::size_t a = 0; a < list.size(); ++a) {
            const std::uint64_t late = adapterTiming(static_cast<std::int32_t>(a))->lateFrames.load();
            if (late != lateSeen[a] && tick != lastLateTick) {
                ++run.late;
                lastLateTick = tick;
            }
            lateSeen[a] = late;
        }
        const double c0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (auto& slot : engine.sectionSlots) {
            Engine::publishSection(*slot);
            Engine::takeSection(*slot);
        }
        engine.beginPacketBuild(sections);
        buildSectionsParallel(sections, engine);
        engine.advancePacketIndex();
        buildCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        ++builds;
    }
    const std::vector<AdapterMark> after = markAdapters(engine, list);
    const auto ticks = static_cast<unsigned>(tickCounter.load() - ticks0);
    engine.joinTransferThreads();
    engine.joinTimerThread();

    const std::uint32_t perTile = packetsPerTile(kTileType, PixelFormat::Rgb16);
    double packets = 0, cpu = 0;
    for (std::size_t a = 0; a < list.size(); ++a) {
        const auto frames = after[a].frames - before[a].frames;
        const std::uint64_t dropped = after[a].dropped - before[a].dropped;
        packets += double(frames) * perTile * columns * rows - double(dropped);
        cpu += after[a].cpu - before[a].cpu;
        run.dropped += dropped;
        run.slow += static_cast<unsigned>(after[a].late - before[a].late);
        // The tick in flight at either end is not missed.
        if (ticks > frames + 2) {
            run.missed += static_cast<unsigned>(ticks - frames - 2);
            run.late += static_cast<unsigned>(ticks - frames - 2);
        }
    }
    run.ticks = ticks;
    run.packetsPerSecond = packets / seconds;
    run.cpuPerPacket = packets > 0 ? cpu / packets : 0.0;
    run.buildPerFrame = builds ? buildCpu / builds : 0.0;

    const PacketSet& set = *engine.packetSets[0];
    for (std::size_t j = 0; j < sections[0]->tiles.size(); ++j) {
        for (std::uint32_t p = 0; p < perTile; ++p) {
            const std::uint8_t* packet = set.slot(0, j * perTile + p);
            run.datagrams.bytes.emplace_back(packet,
                                             packet + VideoPacket::kPixels + videoPixelBytes(kTileType, PixelFormat::Rgb16, p));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kTilePort);
            to.sin_addr.s_addr = htonl(tileAddress(0, static_cast<int>(j)));
            run.datagrams.targets.push_back(to);
        }
    }
    return run;
}

struct Loop {
    double packetsPerSecond = 0;
    double cpuPerPacket = 0;
};

// The same datagrams from one thread as fast as the socket takes them, one sendto each or in
// batches of 64 through sendmmsg.
Loop bareLoop(const Datagrams& d, double seconds, bool batched)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const std::string adapter = adapterName(0);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, adapter.c_str(), static_cast<socklen_t>(adapter.size() + 1));
    constexpr std::size_t kBatch = 64;
    std::vector<mmsghdr> messages(kBatch);
    std::vector<iovec> vectors(kBatch);
    unsigned long long sent = 0;
    std::size_t next = 0;
    const std::size_t n = d.bytes.size();
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (!batched) {
            for (std::size_t k = 0; k < kBatch; ++k, next = (next + 1) % n) {
                if (sendto(fd, d.bytes[next].data(), d.bytes[next].size(), 0,
                           reinterpret_cast<const sockaddr*>(&d.targets[next]), sizeof(sockaddr_in)) >= 0)
                    ++sent;
            }
            continue;
        }
        for (std::size_t k = 0; k < kBatch; ++k, next = (next + 1) % n) {
            vectors[k] = {const_cast<std::uint8_t*>(d.bytes[next].data()), d.bytes[next].size()};
            messages[k] = {};
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
            messages[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&d.targets[next]);
            messages[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        const int r = sendmmsg(fd, messages.data(), kBatch, 0);
        if (r > 0)
            sent += static_cast<unsigned long long>(r);
    }
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    return {sent / wall, sent ? cpu / sent : 0.0};
}

void printRun(const char* title, const Run& r)
{
    std::printf("  %-6s %d adapter%s x %2d x %2d = %4d tiles: %7.0f packets/s, %5.2f us CPU a packet, build %5.2f ms a frame, "
                "late %u of %u ticks (%u adapter frames slow or dropping, %u missed), dropped %llu\n",
                title, r.adapters, r.adapters == 1 ? " " : "s", r.columns, r.rows, r.tiles(), r.packetsPerSecond,
                r.cpuPerPacket * 1e6, r.buildPerFrame * 1e3, r.late, r.ticks, r.slow, r.missed,
                static_cast<unsigned long long>(r.dropped));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int largest = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxAdapters) : kMaxAdapters;
    const bool grow = argc > 3 && std::string(argv[3]) == "grow";
    if (geteuid() != 0) {
        std::printf("bench_transfer needs root (network namespace)\n");
        return 77;
    }
    if (!setUpNamespace()) {
        std::printf("could not set up the namespace\n");
        sh("ip netns del " + netns + " 2>/dev/null");
        return 1;
    }
    const std::shared_ptr<IoService> io = IoService::start(1);

    std::printf("transfer: tiles of 72 x 72 in Rgb16 (%u packets a tile), 60 Hz, %.0f s a run, %u processors, load %.1f\n",
                packetsPerTile(kTileType, PixelFormat::Rgb16), seconds, std::thread::hardware_concurrency(),
                loadAverage());
    std::vector<Run> runs;
    for (int adapters = 1; adapters <= largest; adapters *= 2) {
        runs.push_back(runWalls(io, adapters, 8, 8, seconds));
        printRun("walls", runs.back());
    }
    const Run& one = runs.front();
    if (grow) {
        // Sixteen rows of tiles, widening, until frames come late.
        for (int columns : {6, 8, 10, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128}) {
            const Run r = runWalls(io, 1, columns, 16, std::min(seconds, 4.0));
            printRun("grow", r);
            if (r.late > 0)
                break;
        }
    }
    // The ceilings, on the datagrams of the single adapter's wall.
    const Loop plain = bareLoop(one.datagrams, 5.0, false);
    const Loop batched = bareLoop(one.datagrams, 5.0, true);
    std::printf("bare sendto loop:   %.0f packets/s, %.2f us CPU a packet\n", plain.packetsPerSecond,
                plain.cpuPerPacket * 1e6);
    std::printf("bare sendmmsg loop: %.0f packets/s, %.2f us CPU a packet\n", batched.packetsPerSecond,
                batched.cpuPerPacket * 1e6);
    for (const Run& r : runs)
        if (batched.cpuPerPacket > 0)
            std::printf("%d adapter%s: transfer-thread CPU a packet / the sendmmsg loop's = %.2f\n", r.adapters,
                        r.adapters == 1 ? "" : "s", r.cpuPerPacket / batched.cpuPerPacket);
    std::printf("load at the end %.1f\n", loadAverage());

    io->stop();
    sh("ip netns del " + netns);
    return 0;
}
