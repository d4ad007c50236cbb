// The transfer thread at full load: walls of 72 x 72 tiles in Rgb16 (24 Video packets a tile) on
// one adapter at 60 Hz, inside a network namespace of its own (a veth pair whose far end drops
// everything). The sweep raises the wall from 8 x 8 tiles until frames come late, then runs the
// largest wall that kept time for the full duration. It prints that wall's packets per second and
// the transfer thread's processor time per packet, and, measured in the same run on the same
// datagrams, those of a bare sendto loop and of a bare sendmmsg loop (this machine's ceilings).
// A frame is late when its transfer took longer than the frame or when a tick went without one.
// Needs root.
//
//   bench_transfer [seconds of the final run, default 20] [seconds of each sweep step, default 4]

#include "engine/engine.h"
#include "engine/engine_flags.h"
#include "engine/frame_timing.h"
#include "engine/packet_set.h"
#include "engine/screen.h"
#include "engine/screen_section.h"
#include "engine/section_slot.h"
#include "engine/transfer_stats.h"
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

namespace {

constexpr int kTileType = 16; // 72 x 72
constexpr int kMaxTiles = 2048;
const char* const kAdapter = "tb0";

std::string netns;

int sh(const std::string& command)
{
    return std::system(command.c_str());
}

double cpuSeconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double threadCpu(pthread_t thread)
{
    clockid_t id;
    return pthread_getcpuclockid(thread, &id) == 0 ? cpuSeconds(id) : 0.0;
}

std::uint32_t tileAddress(int i)
{
    return 0x0A4E0000u + 0x100u + static_cast<std::uint32_t>(i); // 10.78.1.0 onwards
}

double loadAverage()
{
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = 0;
        std::fclose(f);
    }
    return one;
}

bool setUpNamespace()
{
    netns = "tavbench-" + std::to_string(getpid());
    if (sh("ip netns add " + netns) != 0)
        return false;
    // Tiles that never answer ARP: fixed neighbour entries, so every unicast leaves at once.
    std::string batch = "link add tb0 type veth peer name tb1\nlink set lo up\naddr add 10.78.0.1/16 brd + dev tb0\n"
                        "link set tb0 up\nlink set tb1 up\n";
    for (int i = 0; i < kMaxTiles; ++i) {
        const std::uint32_t a = tileAddress(i);
        char line[160];
        std::snprintf(line, sizeof line, "neigh add %u.%u.%u.%u lladdr 02:54:42:00:%02x:%02x dev tb0 nud permanent\n",
                      a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
        batch += line;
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
    int columns = 0;
    int rows = 0;
    double seconds = 0;
    unsigned ticks = 0;
    unsigned frames = 0;
    unsigned slow = 0;   // transfers longer than the frame
    unsigned missed = 0; // ticks without a transfer frame
    double packetsPerSecond = 0;
    double cpuPerPacket = 0; // seconds of the transfer thread
    double buildPerFrame = 0;
    std::uint64_t dropped = 0;
    Datagrams datagrams; // of the last frame's packet buffer
    unsigned late() const { return slow + missed; }
    int tiles() const { return columns * rows; }
};

// One wall of columns x rows tiles for `seconds`: the timer and the transfer thread of the engine,
// with this thread building the packets on every tick as the queueing thread does.
Run runWall(const std::shared_ptr<IoService>& io, int columns, int rows, double seconds)
{
    Run run;
    run.columns = columns;
    run.rows = rows;
    run.seconds = seconds;
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections.push_back(section);
    screen->format = screen->activeFormat = PixelFormat::Rgb16;
    section->tileType = kTileType;
    section->width = columns;
    section->height = rows;
    section->wiring = Wiring::TopLeftAcross;
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = kAdapter;
    adapter->ip = htonl(0x0A4E0001);   // 10.78.0.1
    adapter->mask = htonl(0xFFFF0000); // /16
    adapter->sections = {section};
    adapter->singleScreen = true;
    section->adapterLink = adapter;
    static std::uint32_t nextUid = 0;
    for (int i = 0; i < columns * rows; ++i) {
        auto tile = tileForUid(BoardUid{0xBE7C0000u, nextUid++, 1}).first;
        tile->id = static_cast<std::uint32_t>(i + 1);
        tile->tileType = kTileType;
        tile->endpoint = UdpEndpoint(tileAddress(i), kTilePort);
        section->tiles.push_back(tile);
    }

    Engine engine;
    engine.transferIo = io;
    engine.settings.global.cycleFrame = 1.0 / 60.0;
    engine.publishTimingSettings();
    const std::vector<std::shared_ptr<ScreenSection>> sections{section};
    engine.buildSectionSlots(sections);
    engine.resetPacketSets(sections);
    SectionSlot& slot = *engine.sectionSlots[0];
    for (auto& v : slot.write.rgb16()->pixels)
        v = static_cast<std::uint16_t>(&v - slot.write.rgb16()->pixels.data());

    // The hook runs only for adapters with a QML object; any non-null pointer stands for one.
    std::atomic<unsigned> slow{0}, reported{0};
    adapter->qml = reinterpret_cast<AdapterQml*>(adapter.get());
    engine.onTransmitTime = [&](Adapter&, double, double, double transfer) {
        if (reported.fetch_add(1) > 0 && transfer > 1.0 / 60.0)
            slow.fetch_add(1);
    };

    engineStop = queueStop = timerStop = false;
    resetFrameTiming();
    programClock.start();
    engine.startTimerThread();
    engine.startTransferThreads({adapter});
    // Measured from the first frame on: thread start-up is not part of the figures.
    while (adapter->framesSent < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t ticks0 = tickCounter.load();
    const unsigned frames0 = adapter->framesSent;
    const double cpu0 = threadCpu(engine.transferThreads[0].native_handle());
    const unsigned slow0 = slow.load();

    double buildCpu = 0.0;
    unsigned builds = 0;
    double seen = tickTime.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (tickTime.load() == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            continue;
        }
        seen = tickTime.load();
        const double c0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        Engine::publishSection(slot);
        Engine::takeSection(slot);
        engine.beginPacketBuild(sections);
        engine.buildSectionPackets(*section);
        engine.advancePacketIndex();
        buildCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
        ++builds;
    }
    const double cpu = threadCpu(engine.transferThreads[0].native_handle()) - cpu0;
    const unsigned frames = adapter->framesSent - frames0;
    const auto ticks = static_cast<unsigned>(tickCounter.load() - ticks0);
    run.slow = slow.load() - slow0;
    engine.joinTransferThreads();
    engine.joinTimerThread();

    const std::uint32_t perTile = packetsPerTile(kTileType, PixelFormat::Rgb16);
    const double packets = double(frames) * perTile * columns * rows;
    run.ticks = ticks;
    run.frames = frames;
    run.missed = ticks > frames + 1 ? ticks - frames - 1 : 0; // the tick in flight at the end is not missed
    run.packetsPerSecond = packets / seconds;
    run.cpuPerPacket = packets > 0 ? cpu / packets : 0.0;
    run.buildPerFrame = builds ? buildCpu / builds : 0.0;
    run.dropped = adapterTiming(0)->droppedSends.load();

    const PacketSet& set = *engine.packetSets[0];
    for (std::size_t j = 0; j < section->tiles.size(); ++j) {
        for (std::uint32_t p = 0; p < perTile; ++p) {
            const std::uint8_t* packet = set.slot(0, j * perTile + p);
            run.datagrams.bytes.emplace_back(packet,
                                             packet + VideoPacket::kPixels + videoPixelBytes(kTileType, PixelFormat::Rgb16, p));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kTilePort);
            to.sin_addr.s_addr = htonl(tileAddress(static_cast<int>(j)));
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
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kAdapter, static_cast<socklen_t>(std::strlen(kAdapter) + 1));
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
    std::printf("  %-6s %2d x %2d = %4d tiles: %6.0f packets/s, %5.2f us CPU a packet, build %5.2f ms a frame, "
                "late %u of %u ticks (%u slow, %u missed), dropped %llu\n",
                title, r.columns, r.rows, r.tiles(), r.packetsPerSecond, r.cpuPerPacket * 1e6, r.buildPerFrame * 1e3,
                r.late(), r.ticks, r.slow, r.missed, static_cast<unsigned long long>(r.dropped));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    const double step = argc > 2 ? std::atof(argv[2]) : 4.0;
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

    std::printf("transfer sweep: tiles of 72 x 72 in Rgb16 (%u packets a tile), 60 Hz, %u processors, load %.1f\n",
                packetsPerTile(kTileType, PixelFormat::Rgb16), std::thread::hardware_concurrency(), loadAverage());
    // Sixteen rows of tiles, widening; the first step is the 8 x 8 wall.
    std::vector<std::pair<int, int>> walls = {{8, 8}};
    for (int columns : {6, 8, 10, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128})
        walls.push_back({columns, 16});
    int good = -1;
    Run last;
    for (int i = 0; i < static_cast<int>(walls.size()); ++i) {
        last = runWall(io, walls[i].first, walls[i].second, step);
        printRun("sweep", last);
        if (last.late() > 0)
            break;
        good = i;
    }
    Run best;
    // The largest wall that kept time, over the full duration; one step down when it does not.
    for (; good >= 0; --good) {
        best = runWall(io, walls[good].first, walls[good].second, seconds);
        printRun("final", best);
        if (best.late() == 0)
            break;
    }
    // The ceilings, on the datagrams of the wall measured last.
    const Datagrams& datagrams = good >= 0 ? best.datagrams : last.datagrams;
    const Loop plain = bareLoop(datagrams, 5.0, false);
    const Loop batched = bareLoop(datagrams, 5.0, true);
    if (good < 0)
        std::printf("no wall kept time for %.0f s\n", seconds);
    else
        std::printf("largest wall on time at 60 Hz for %.0f s: %d x %d = %d tiles, %.0f packets/s, %.2f us transfer-thread "
                    "CPU a packet\n",
                    seconds, best.columns, best.rows, best.tiles(), best.packetsPerSecond, best.cpuPerPacket * 1e6);
    std::printf("bare sendto loop:   %.0f packets/s, %.2f us CPU a packet\n", plain.packetsPerSecond,
                plain.cpuPerPacket * 1e6);
    std::printf("bare sendmmsg loop: %.0f packets/s, %.2f us CPU a packet\n", batched.packetsPerSecond,
                batched.cpuPerPacket * 1e6);
    if (good >= 0)
        std::printf("largest wall / sendto loop = %.3f\n", best.packetsPerSecond / plain.packetsPerSecond);
    std::printf("load at the end %.1f\n", loadAverage());

    io->stop();
    sh("ip netns del " + netns);
    return 0;
}
