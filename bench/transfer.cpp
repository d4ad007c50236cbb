// The transfer thread at full load: a wall of 64 tiles of 72 x 72 pixels in Rgb16 (24 Video
// packets a tile) on one adapter, 60 Hz for 20 s, inside a network namespace of its own (a veth
// pair whose far end drops everything). Prints the packets and bytes per second the adapter
// sent, the frames sent on time, the processor time per frame of the packet build and of the
// transfer thread, and, measured in the same run, the packets per second of a minimal loop that
// only hands the same datagrams to sendmmsg (this machine's ceiling). Needs root.
//
//   bench_transfer [seconds, default 20]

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
#include "tiles/tile_def.h"
#include "tiles/tile.h"
#include "tiles/udp_device.h"

#include "tiles/io_service.h"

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

constexpr int kColumns = 8;
constexpr int kRows = 8;
constexpr int kTileType = 16; // 72 x 72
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

// tx packets and bytes of the adapter, from `ip -s link`.
std::pair<unsigned long long, unsigned long long> txCounters()
{
    const std::string command = "ip -n " + netns + " -s -o link show " + kAdapter;
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096] = {};
    std::string text;
    while (pipe && fgets(line, sizeof line, pipe))
        text += line;
    if (pipe)
        pclose(pipe);
    // "... TX: bytes packets errors dropped carrier collsns \    <bytes> <packets> ..."
    const auto tx = text.find("TX:");
    const auto numbers = text.find('\\', tx);
    unsigned long long bytes = 0, packets = 0;
    if (tx != std::string::npos && numbers != std::string::npos)
        std::sscanf(text.c_str() + numbers + 1, "%llu %llu", &bytes, &packets);
    return {packets, bytes};
}

bool setUpNamespace()
{
    netns = "tavbench-" + std::to_string(getpid());
    if (sh("ip netns add " + netns) != 0)
        return false;
    const std::string n = "ip -n " + netns + " ";
    bool ok = sh(n + "link add tb0 type veth peer name tb1") == 0 && sh(n + "link set lo up") == 0 &&
              sh(n + "addr add 10.78.0.1/16 brd + dev tb0") == 0 && sh(n + "link set tb0 up") == 0 &&
              sh(n + "link set tb1 up") == 0;
    // Tiles that never answer ARP: fixed neighbour entries, so every unicast leaves at once.
    for (int i = 0; ok && i < kColumns * kRows; ++i) {
        char command[256];
        std::snprintf(command, sizeof command, "%sneigh add 10.78.1.%d lladdr 02:54:42:00:00:%02x dev tb0 nud permanent",
                      n.c_str(), 10 + i, i);
        ok = sh(command) == 0;
    }
    const int fd = ok ? open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// The ceiling: the same datagrams, to the same tiles, from one thread in batches of 64.
double sendmmsgRate(const std::vector<const std::uint8_t*>& packets, const std::vector<std::size_t>& lengths,
                    const std::vector<sockaddr_in>& targets, double seconds)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kAdapter, static_cast<socklen_t>(std::strlen(kAdapter) + 1));
    constexpr std::size_t kBatch = 64;
    std::vector<mmsghdr> messages(kBatch);
    std::vector<iovec> vectors(kBatch);
    unsigned long long sent = 0;
    std::size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (std::size_t k = 0; k < kBatch; ++k, next = (next + 1) % packets.size()) {
            vectors[k] = {const_cast<std::uint8_t*>(packets[next]), lengths[next]};
            messages[k] = {};
            messages[k].msg_hdr.msg_iov = &vectors[k];
            messages[k].msg_hdr.msg_iovlen = 1;
            messages[k].msg_hdr.msg_name = const_cast<sockaddr_in*>(&targets[next]);
            messages[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        }
        const int n = sendmmsg(fd, messages.data(), kBatch, 0);
        if (n > 0)
            sent += static_cast<unsigned long long>(n);
    }
    close(fd);
    return sent / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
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

    // One screen, one 8 x 8 section of 72 x 72 tiles in Rgb16, one adapter.
    auto screen = std::make_shared<Screen>();
    auto section = std::make_shared<ScreenSection>(screen);
    screen->sections.push_back(section);
    screen->format = screen->activeFormat = PixelFormat::Rgb16;
    section->tileType = kTileType;
    section->width = kColumns;
    section->height = kRows;
    section->wiring = Wiring::TopLeftAcross;
    auto adapter = std::make_shared<Adapter>();
    adapter->deviceName = kAdapter;
    adapter->ip = htonl(0x0A4E0001);   // 10.78.0.1
    adapter->mask = htonl(0xFFFF0000); // /16
    adapter->sections = {section};
    adapter->singleScreen = true;
    section->adapterLink = adapter;
    for (int i = 0; i < kColumns * kRows; ++i) {
        auto tile = tileForUid(BoardUid{0xBE7C0000u, static_cast<std::uint32_t>(i), 1}).first;
        tile->id = static_cast<std::uint32_t>(i + 1);
        tile->tileType = kTileType;
        tile->endpoint = UdpEndpoint(0x0A4E010Au + static_cast<std::uint32_t>(i), kTilePort);
        section->tiles.push_back(tile);
    }

    Engine engine;
    engine.transferIo = io;
    engine.timing.cycleFrame = 1.0 / 60.0;
    const std::vector<std::shared_ptr<ScreenSection>> sections{section};
    engine.buildSectionSlots(sections);
    engine.resetPacketSets(sections);
    SectionSlot& slot = *engine.sectionSlots[0];
    for (auto& v : slot.write.rgb16()->pixels)
        v = static_cast<std::uint16_t>(&v - slot.write.rgb16()->pixels.data());

    // Frames late: counted from the transfer time each frame start reports for the one before.
    // The hook runs only for adapters with a QML object; any non-null pointer stands for one.
    std::atomic<unsigned> late{0}, reported{0};
    adapter->qml = reinterpret_cast<AdapterQml*>(adapter.get());
    engine.onTransmitTime = [&](Adapter&, double, double, double transfer) {
        if (reported.fetch_add(1) > 0 && transfer > 1.0 / 60.0)
            late.fetch_add(1);
    };

    engineStop = queueStop = timerStop = false;
    resetFrameTiming();
    programClock.start();
    const auto before = txCounters();
    engine.startTimerThread();
    engine.startTransferThreads({adapter});

    // This thread is the queueing thread: a new picture and a packet build on every tick.
    double buildCpu = 0.0;
    unsigned builds = 0;
    double seen = tickTime.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (tickTime.load() == seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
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
    const double transferCpu = threadCpu(engine.transferThreads[0].native_handle());
    engine.joinTransferThreads();
    engine.joinTimerThread();
    const auto after = txCounters();
    const int ticks = tickCounter.load();
    const unsigned frames = adapter->framesSent;

    // The ceiling, with the very packets the wall was sent.
    std::vector<const std::uint8_t*> packets;
    std::vector<std::size_t> lengths;
    std::vector<sockaddr_in> targets;
    const PacketSet& set = *engine.packetSets[0];
    const std::uint32_t perTile = packetsPerTile(kTileType, PixelFormat::Rgb16);
    for (std::size_t j = 0; j < section->tiles.size(); ++j) {
        for (std::uint32_t p = 0; p < perTile; ++p) {
            packets.push_back(set.slot(0, j * perTile + p));
            lengths.push_back(VideoPacket::kPixels + videoPixelBytes(kTileType, PixelFormat::Rgb16, p));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kTilePort);
            to.sin_addr.s_addr = htonl(0x0A4E010Au + static_cast<std::uint32_t>(j));
            targets.push_back(to);
        }
    }
    const double ceiling = sendmmsgRate(packets, lengths, targets, 5.0);

    io->stop();
    sh("ip netns del " + netns);

    const double packetsPerSecond = (after.first - before.first) / seconds;
    const double bytesPerSecond = (after.second - before.second) / seconds;
    std::printf("transfer: %d x %d tiles of 72 x 72 Rgb16 (%u packets a tile, %zu a frame), 60 Hz, %.0f s\n", kColumns,
                kRows, perTile, packets.size(), seconds);
    std::printf("  ticks %d, frames sent %u, late (transfer > 1/60 s) %u, on time %.2f %%\n", ticks, frames,
                late.load(), frames ? 100.0 * (frames - late.load()) / frames : 0.0);
    std::printf("  sent: %.0f packets/s, %.1f MB/s (%.1f Mbit/s)\n", packetsPerSecond, bytesPerSecond / 1e6,
                bytesPerSecond * 8 / 1e6);
    std::printf("  CPU per frame: build %.3f ms, transfer thread %.3f ms; transfer time average %.3f ms\n",
                builds ? 1e3 * buildCpu / builds : 0.0, frames ? 1e3 * transferCpu / frames : 0.0,
                1e3 * adapterTiming(0)->transferTime.average());
    std::printf("  sendmmsg loop (same datagrams): %.0f packets/s; transfer / sendmmsg = %.3f\n",
                ceiling, packetsPerSecond / ceiling);
    return 0;
}
