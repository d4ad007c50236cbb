// The transfer threads: one per adapter, each sending its tiles a VSync (and now and then a
// Gamma) on every frame tick, then the Video packets the builders prepared, paced so that the
// link is not flooded. A frame only walks prepared tables and hands buffers to the socket.

#include "engine/realtime/engine.h"
#include "engine/realtime/engine_flags.h"
#include "engine/realtime/engine_threads.h"
#include "engine/realtime/frame_clock.h"
#include "engine/realtime/frame_timing.h"
#include "engine/realtime/packet_set.h"
#include "engine/realtime/proof_feed.h"
#include "engine/realtime/section_senders.h"
#include "engine/realtime/transfer_stats.h"
#include "engine/wall/adapter_sections.h"
#include "engine/wall/screen_section.h"
#include "foundation/message_hub.h"
#include "foundation/program_clock.h"
#include "foundation/timer.h"
#include "tiles/adapter.h"
#include "tiles/control_senders.h"
#include "tiles/tile.h"
#include "tiles/tile_def.h"
#include "tiles/udp_device.h"
#include "tiles/wire_bytes.h"

#include <arpa/inet.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace tavrel {

namespace {

// The thread's own clock, started with the thread.
class ThreadClock final : public FrameClock {
public:
    // now() counts from the moment the clock is constructed, so each transfer thread measures its
    // own frames from its own start.
    ThreadClock() { timer_.start(); }
    double now() override { return timer_.elapsed(); }
    void sleepOneMillisecond() override
    {
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
    void sleepUntil(double t) override
    {
        // A target already reached or passed returns at once; otherwise the remaining seconds are
        // split into whole seconds and nanoseconds, e.g. 1.25 s left gives {1, 250000000}.
        const double left = t - now();
        if (left <= 0.0)
            return;
        const timespec wait{static_cast<time_t>(left), static_cast<long>((left - static_cast<time_t>(left)) * 1e9)};
        nanosleep(&wait, nullptr);
    }
    void yieldProcessor() override { sched_yield(); }
    void pause() override { cpuPause(); }

private:
    Timer timer_;
};

// One cell of the adapter's largest tile grid as a section sees it: the tile's position in the
// section's tile order and where its packets go; tile -1 when the cell has none.
struct Cell {
    // mapCells fills this in; a cell left at -1 is skipped when Video packets are sent.
    std::int32_t tile = -1;
    UdpEndpoint endpoint;
};

// Datagram lengths of a tile's packets, kept while the frame descriptor stays the same.
constexpr std::size_t kKeptLengths = 64;

// A section of the adapter as the thread walks it.
struct Lane {
    std::shared_ptr<ScreenSection> section;
    std::size_t listIndex = 0;
    // A cell's index is col * high + row over the adapter's grid, not the section's own, so every
    // lane is walked with the same loop.
    std::vector<Cell> cells; // largest tiles wide x largest tiles high, column by column
    // Ring slot picked at each frame from the builder's last write position.
    std::int32_t readSlot = 0;
    PacketSet::View view; // this frame's packets; released at the end of the frame
    // Packets per tile of the view's frame, or 0 when the lane has no view this frame.
    std::uint32_t packets = 0;
    // Set per frame: true only when the lane has a view, is not VSync-only and is not skipped by
    // its frame skip.
    bool video = false;
    // The frame descriptor the cached lengths were computed for; lengths are recomputed only when
    // it changes.
    FrameInfo lengthsFor;
    bool lengthsKept = false;
    std::array<std::size_t, kKeptLengths> lengths{};

    // Length of packet p of a tile of this frame's view.
    std::size_t length(std::uint32_t p) const
    {
        // Only the first kKeptLengths packets are cached; others are computed on each call, capped
        // at the slot size so a datagram never reads past its slot.
        const FrameInfo& fi = view.frameInfo;
        if (p < kKeptLengths && lengthsKept)
            return lengths[p];
        return std::min(VideoPacket::kPixels + videoPixelBytes(fi.tileType, fi.format, p), view.slotSize);
    }
    void keepLengths()
    {
        // A repeated descriptor keeps the cache, so a steady picture costs no recomputation per
        // frame.
        if (lengthsKept && lengthsFor == view.frameInfo)
            return;
        lengthsFor = view.frameInfo;
        // Cleared before the loop so that length() computes fresh values instead of returning the
        // stale cache.
        lengthsKept = false;
        for (std::uint32_t p = 0; p < std::min<std::size_t>(packets, kKeptLengths); ++p)
            lengths[p] = length(p);
        lengthsKept = true;
    }
};

// A frame's Video packets on their way to the socket: handed over in batches, so that one
// system call carries many of them.
class Batch {
public:
    // Holds a reference to the device, so the batch must not outlive it.
    explicit Batch(UdpDevice& device) : device_(device) {}
    void add(const std::uint8_t* packet, std::size_t length, const UdpEndpoint& to)
    {
        // Only pointers are stored: the packet bytes and the endpoint must stay valid until the
        // next flush.
        items_[count_++] = {packet, length, &to};
        // Sending as soon as 64 items are queued keeps count_ within the array.
        if (count_ == items_.size())
            flush();
    }
    void flush()
    {
        // An empty flush makes no system call.
        if (count_ != 0)
            device_.sendBatch(items_.data(), count_);
        count_ = 0;
    }

private:
    UdpDevice& device_;
    std::array<UdpDevice::Datagram, 64> items_{};
    std::size_t count_ = 0;
};

std::string adapterName(const Adapter& adapter)
{
    // The friendly name is preferred; the device name stands in when it is empty.
    return adapter.friendlyName.empty() ? adapter.deviceName : adapter.friendlyName;
}

// Shared by all transfer threads, so the missing-statistics warning is logged once per process.
std::atomic<bool> statisticsLimitReported{false};

// Largest tiles wide, tiles high and packets per tile over the adapter's sections.
void recomputeMaxima(Adapter& adapter, const std::vector<Lane>& lanes)
{
    // Width and height start at 1, so an adapter without sections still has a 1x1 grid; packets
    // start at 0, so such an adapter sends no Video packets.
    std::int64_t wide = 1, high = 1, packets = 0;
    for (const Lane& lane : lanes) {
        const FrameInfo fi = lane.section->frameInfo();
        wide = std::max<std::int64_t>(wide, fi.tilesWide);
        high = std::max<std::int64_t>(high, fi.tilesHigh);
        packets = std::max<std::int64_t>(packets, packetsPerTile(fi.tileType, fi.format));
    }
    // Stored in the order wide, high, packets; the transfer thread reads them back in that order
    // to size its loops.
    adapter.pacingMaxima[0] = wide;
    adapter.pacingMaxima[1] = high;
    adapter.pacingMaxima[2] = packets;
}

// Which tile of a section each cell of the adapter's grid addresses.
void mapCells(Lane& lane, std::int32_t wide, std::int32_t high)
{
    const ScreenSection& s = *lane.section;
    // Every cell is reset to empty first, so a call never leaves entries from an earlier mapping.
    lane.cells.assign(static_cast<std::size_t>(wide) * static_cast<std::size_t>(high), Cell{});
    for (std::int32_t col = 0; col < wide; ++col) {
        for (std::int32_t row = 0; row < high; ++row) {
            std::int32_t j = -1;
            // Below AutoWire the tile is found through the section's own wiring and grid, then
            // turned into its index in s.tiles by pointer search; cells outside the section's
            // columns and rows stay empty.
            if (s.wiring < Wiring::AutoWire) {
                if (col >= s.columns() || row >= s.rows())
                    continue;
                const std::shared_ptr<Tile> tile = s.tileAtGrid(col, row, s.wiring, s.columns(), s.rows());
                const auto found = std::find(s.tiles.begin(), s.tiles.end(), tile);
                if (tile && found != s.tiles.end())
                    j = static_cast<std::int32_t>(found - s.tiles.begin());
            } else {
                // Auto-wired tiles are numbered row by row over the adapter's width, e.g. wide 4,
                // col 1, row 2 gives tile 9, taken only when present and non-null.
                const std::int32_t number = row * wide + col;
                if (number < static_cast<std::int32_t>(s.tiles.size()) && s.tiles[static_cast<std::size_t>(number)])
                    j = number;
            }
            if (j < 0)
                continue;
            // Column-major, e.g. high 3, col 1, row 2 lands at index 5.
            Cell& cell = lane.cells[static_cast<std::size_t>(col) * static_cast<std::size_t>(high) + static_cast<std::size_t>(row)];
            cell.tile = j;
            // The endpoint is copied into the cell, so sending needs no access to the tile.
            cell.endpoint = s.tiles[static_cast<std::size_t>(j)]->endpoint;
        }
    }
}

bool hasTilesOrPositions(const ScreenSection& s)
{
    // Sections with neither tiles nor map positions get no VSync or Gamma when each section is
    // sent on its own.
    return !s.tiles.empty() || !s.sectionMap.positions.empty();
}

// The script-set "every n-th tick" values: n of 0 or less never.
bool multipleOf(std::uint64_t value, std::int32_t n)
{
    // For example, n 3 is true on ticks 0, 3, 6 and so on; n 0 is always false, which also avoids
    // a modulo by zero.
    return n > 0 && value % static_cast<std::uint64_t>(n) == 0;
}

} // namespace

// Resets the stop flag and jitter record, then starts one thread per adapter, each given its
// position in this call's list as its index.
void Engine::startTransferThreads(const std::vector<std::shared_ptr<Adapter>>& adapters)
{
    transferStop = false;
    transferJitter().reset();
    if (transferThreads.empty() || adapters.size() > transferFrameCount_) {
        // The per-adapter frame counters are replaced only when there are no threads yet or more
        // adapters than counters, so earlier counts start again at zero.
        transferFramesDone_ = std::make_unique<std::atomic<std::uint64_t>[]>(adapters.size());
        transferFrameCount_ = adapters.size();
    }
    transferThreads.reserve(transferThreads.size() + adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // Each adapter's transmit record is registered before its thread starts, so the thread can
        // publish from its first frame.
        TransmitTimes& times = addTransmitTimes(adapters[i]);
        transferThreads.emplace_back(&Engine::transferThread, this, adapters[i], static_cast<std::int32_t>(i), &times);
    }
}

TransmitTimes& Engine::addTransmitTimes(std::shared_ptr<Adapter> adapter)
{
    // The record lives on the heap, so the returned reference survives later growth of
    // transmitRecords_.
    auto record = std::make_unique<TransmitRecord>();
    record->adapter = std::move(adapter);
    TransmitTimes& times = record->times;
    std::lock_guard<std::mutex> guard(transmitMutex_);
    transmitRecords_.push_back(std::move(record));
    return times;
}

// Reports only adapters whose frame count changed since their last report.
void Engine::takeTransmitTimes(const std::function<void(Adapter&, const TransmitFigures&)>& report)
{
    std::vector<std::pair<std::shared_ptr<Adapter>, TransmitFigures>> news;
    {
        std::lock_guard<std::mutex> guard(transmitMutex_);
        for (const auto& record : transmitRecords_) {
            const TransmitFigures f = record->times.read();
            if (f.frames == record->reported)
                continue;
            record->reported = f.frames;
            // The adapter pointer is copied, so the adapter stays alive through its report even if
            // the records are cleared meanwhile.
            news.emplace_back(record->adapter, f);
        }
    }
    // Outside the lock: a report may run the GUI's bindings.
    for (const auto& [adapter, figures] : news)
        report(*adapter, figures);
}

void Engine::joinTransferThreads()
{
    // Threads see the flag within one 20 ms tick wait, so join returns without any notify.
    transferStop = true;
    for (auto& t : transferThreads)
        if (t.joinable())
            t.join();
    transferThreads.clear();
    // A stopped engine reports nothing more and keeps no adapter alive.
    std::lock_guard<std::mutex> guard(transmitMutex_);
    // Clearing the records drops their references to the adapters.
    transmitRecords_.clear();
}

void Engine::transferThread(std::shared_ptr<Adapter> adapterRef, std::int32_t adapterIndex, TransmitTimes* transmitTimes)
{
    Adapter& adapter = *adapterRef;
    const std::string name = adapterName(adapter);
    // Declared outside the try so it can be closed after any exception.
    std::unique_ptr<UdpDevice> device;
    try {
        nameThread("Transfer Thread", platform::ThreadPriority::AboveNormal,
                   timing.dedicatedEngineCore.load() ? 0xFEull : 0ull, priorityCalls);
        ThreadClock clk;

        // Everything a frame needs is set up here, so that frames allocate nothing.
        std::vector<Lane> lanes;
        {
            // The adapter's lock is held only while the section pointers are copied; sections
            // added later are not seen by this thread.
            std::shared_lock<std::shared_mutex> guard(adapter.lock);
            for (const auto& section : adapter.sections) {
                Lane lane;
                lane.section = section;
                // A negative list index is clamped to 0.
                lane.listIndex = static_cast<std::size_t>(std::max(section->listIndex.load(), 0));
                lanes.push_back(std::move(lane));
            }
        }
        // The grid size and packet count are fixed for the life of the thread.
        recomputeMaxima(adapter, lanes);
        const auto wide = static_cast<std::int32_t>(adapter.pacingMaxima[0]);
        const auto high = static_cast<std::int32_t>(adapter.pacingMaxima[1]);
        const auto maxPackets = static_cast<std::uint32_t>(adapter.pacingMaxima[2]);
        for (Lane& lane : lanes)
            mapCells(lane, wide, high);
        // Automatic flow starts at one fifth of the pacing total, at least 1, e.g. 1000 gives 200
        // and 3 gives 1.
        if (adapter.autoFlowAmount == 0)
            adapter.autoFlowAmount = std::max(1, pacingTotal(adapter) / 5);
        if (adapter.currentFlowAmount == 0)
            adapter.currentFlowAmount = adapter.autoFlowAmount;

        AdapterTiming* stats = adapterTiming(adapterIndex);
        // Adapters past the table run without statistics; their averages stay with the thread.
        AdapterTiming own;
        // exchange lets only the first thread past the table log the warning.
        if (stats == nullptr && !statisticsLimitReported.exchange(true)) {
            log("Timing statistics cover the first " + std::to_string(kAdapterStatsCount) + " adapters: adapter " +
                    name + " and any further ones run without them...",
                LogLevel::Warning);
        }
        AdapterTiming& timingOf = stats ? *stats : own;

        log("tranfer thread for adapter " + name + " created...", LogLevel::Plain);

        const std::uint32_t target = adapterTargetAddress(adapter.ip, adapter.mask, adapter.proxy);
        device = transferIo ? std::make_unique<UdpDevice>(transferIo, target, kTilePort, true)
                            : std::make_unique<UdpDevice>(adapter);
        // The address picks the source; only the interface binding picks the link a broadcast
        // leaves by.
        const UdpEndpoint local(ntohl(adapter.ip), 0);
        // Any failure to open or bind stops the whole engine and ends this thread before any
        // frame.
        if (!device->isOpen() || !device->bind(local) || !device->bindToInterface(adapter.deviceName)) {
            forceStop();
            log("Could not bind to adapter: " + name, LogLevel::Error);
            return;
        }
        for (const Lane& lane : lanes) {
            const ScreenSection& s = *lane.section;
            log(s.displayName() + ": Width" + std::to_string(std::max(s.columns(), 1)) + " Height " +
                    std::to_string(std::max(s.rows(), 1)),
                LogLevel::Banner);
        }

        Batch batch(*device);
        const std::shared_ptr<ProofFeed> proof = proofFeed();
        double frameStart = clk.now();
        // Starting from the current tick time makes the thread wait for the next tick instead of
        // sending on one already past.
        double lastTick = tickTime.load(std::memory_order_acquire);
        double transferTime = 0.0;
        // Kept across frames so that each redundant pass gets new offsets.
        InterleaveOffsets interleave;
        // The statistics start over with each thread.
        timingOf.frameInterval.reset();
        timingOf.transferTime.reset();
        timingOf.droppedSends.store(0, std::memory_order_relaxed);
        timingOf.lateFrames.store(0, std::memory_order_relaxed);

        while (!transferStop.load(std::memory_order_relaxed)) {
            // 1. The next tick this thread sends on.
            std::uint64_t tick = 0;
            bool go = false;
            while (!transferStop.load(std::memory_order_relaxed)) {
                coarseWait(frameStart, clk);
                double seen = 0.0;
                {
                    std::unique_lock<std::mutex> lock(tickMutex);
                    // Wakes on a new tick time or on stop, or after 20 ms at most, so the stop
                    // flag is checked regularly.
                    tickCondition.wait_for(lock, std::chrono::milliseconds(20), [&] {
                        return tickTime.load(std::memory_order_acquire) != lastTick ||
                               transferStop.load(std::memory_order_relaxed);
                    });
                    seen = tickTime.load(std::memory_order_acquire);
                    // Read under the same lock as the tick time, so the two belong to the same
                    // tick.
                    tick = tickCounter.load(std::memory_order_relaxed);
                }
                // A timeout with no new tick waits again.
                if (seen == lastTick)
                    continue;
                lastTick = seen;
                const std::int32_t skips = timing.vsyncSkips.load(std::memory_order_relaxed) +
                                           extraFrameSkip.load(std::memory_order_relaxed);
                // Ticks that are not due under the skip count are consumed without a frame.
                if (tickIsDue(tick, skips)) {
                    go = true;
                    break;
                }
            }
            // The inner loop leaves without a frame only when stop was set.
            if (!go)
                break;

            const double frameSeconds = frameTime(timing.vsyncSkips.load(std::memory_order_relaxed),
                                                  timing.cycleFrame.load(std::memory_order_relaxed));
            // 2. A deliberate late start, for tests of the tiles' tolerance.
            const double variance = std::min(vsyncVariance.load(std::memory_order_relaxed), 0.04);
            if (multipleOf(tick, vsyncJitter.load(std::memory_order_relaxed)) && variance != 0.0) {
                while (clk.now() < frameStart + variance)
                    clk.yieldProcessor();
            }
            // 3.-6. Frame start.
            const double now = clk.now();
            // Measured from the previous frame's start, so any deliberate late start shows up in
            // the interval.
            const double interval = now - frameStart;
            timingOf.frameInterval.add(interval);
            const double averageInterval = timingOf.frameInterval.average();
            frameStart = now;
            // A full socket is waited out within this frame, never handed to another thread.
            device->sendWithin(std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(std::max(frameSeconds - 0.001, 0.0))));
            // Capped at 100; 0 or less drops no VSync.
            const std::int32_t dropEvery = std::min(vsyncDrop.load(std::memory_order_relaxed), 100);
            const bool vsyncDropped = multipleOf(tick, dropEvery);
            // Publishes the previous frame's transfer time, 0 on the first frame.
            transmitTimes->publish(interval, averageInterval, transferTime);
            // Compared across threads, so on the engine's clock, not this thread's own.
            transferJitter().frameStarted(tick, programClock.elapsed());
            ++adapter.framesSent;
            adapter.lastFrameTime.store(now, std::memory_order_release);
            // 7. Proof mark.
            if (proof && proof->enabled() && now > adapter.lastNotifyTime + adapter.notifyInterval) {
                adapter.lastNotifyTime = now;
                adapter.notifyFrame = static_cast<std::uint16_t>(adapter.framesSent + 2);
            }

            // 8.-9. VSync and Gamma.
            const bool gamma = gammaDue(adapter.framesSent);
            const bool redundant = redundantSends.load(std::memory_order_relaxed);
            const auto rate = static_cast<std::uint16_t>(publishedRateCode.load(std::memory_order_relaxed));
            const double brightness = timing.brightness.load(std::memory_order_relaxed);
            // With redundant sends on, VSync and Gamma go out three times.
            for (int repeat = redundant ? 3 : 1; repeat > 0; --repeat) {
                // A single-screen adapter sends them once, for its first section.
                if (adapter.singleScreen && !lanes.empty()) {
                    const ScreenSection& first = *lanes.front().section;
                    if (adapter.sendVsync && !vsyncDropped)
                        sendVSync(*device, first, interval, averageInterval, frameSeconds, rate, true);
                    if (gamma)
                        sendGamma(*device, first, brightness, true);
                } else {
                    for (const Lane& lane : lanes) {
                        const ScreenSection& s = *lane.section;
                        if (!hasTilesOrPositions(s))
                            continue;
                        if (adapter.sendVsync && !vsyncDropped)
                            sendVSync(*device, s, interval, averageInterval, frameSeconds, rate, false);
                        if (gamma)
                            sendGamma(*device, s, brightness, false);
                    }
                }
            }

            // 10. A pause between the frame's control packets and its pictures.
            const double gap = std::min(vsyncGap.load(std::memory_order_relaxed), 0.04);
            if (gap > 0.0) {
                const double until = clk.now() + gap;
                for (double left; (left = until - clk.now()) > 0.0;) {
                    if (left > 0.0015)
                        clk.sleepOneMillisecond();
                    else
                        clk.pause();
                }
            }

            // 11. The ring buffer each section's builder finished last.
            {
                std::lock_guard<std::mutex> guard(packetIndexMutex);
                for (Lane& lane : lanes) {
                    const std::int32_t written =
                        lane.listIndex < packetIndex.size() ? packetIndex[lane.listIndex] : 0;
                    // packetIndex holds the builder's next write slot, so the read slot is the one
                    // before it, wrapping: 0 gives kRingSize - 1. A missing index counts as 0.
                    lane.readSlot = written - 1 < 0 ? static_cast<std::int32_t>(PacketSet::kRingSize) - 1 : written - 1;
                }
            }
            // 12. Take each section's buffer; a set being rebuilt for another picture is left out.
            for (Lane& lane : lanes) {
                const ScreenSection& s = *lane.section;
                const FrameInfo current = s.frameInfo();
                if (lane.listIndex < packetSets.size() && packetSets[lane.listIndex]) {
                    PacketSet& set = *packetSets[lane.listIndex];
                    std::lock_guard<std::mutex> guard(set.mutex);
                    // A set built for another descriptor gives no view, so the lane sends no Video
                    // packets this frame.
                    if (set.frameInfo == current)
                        lane.view = set.view(static_cast<std::size_t>(lane.readSlot));
                }
                lane.packets = lane.view.buffer ? packetsPerTile(lane.view.frameInfo.tileType, lane.view.frameInfo.format) : 0;
                if (lane.view.buffer)
                    lane.keepLengths();
                // A frame skip of n sends video on every (n + 1)-th frame, e.g. 2 sends on every
                // third.
                const bool skipped = s.frameSkip > 0 && adapter.framesSent % static_cast<std::uint32_t>(s.frameSkip + 1) != 0;
                // VSync-only sections still get their VSync and Gamma above.
                lane.video = lane.view.buffer && !s.vsyncOnly && !skipped;
            }

            // 13. Video packets, packet by packet over the grid.
            const std::int32_t wait = packetWait.load(std::memory_order_relaxed);
            const std::int32_t dropPackets = std::min(packetDrop.load(std::memory_order_relaxed), 100);
            // On a dropped tick every Video packet of the frame is left out, but the interleave
            // still advances.
            const bool positionsDropped = multipleOf(tick, dropPackets);
            std::int32_t count = 0;
            // The packets between two pauses leave together; a pause comes after they have gone.
            const auto pace = [&] {
                ++count;
                if (wait != 0 && count == wait) {
                    count = 0;
                    batch.flush();
                    clk.sleepOneMillisecond();
                    return;
                }
                const std::int32_t amount = adapter.flowControl == 1   ? adapter.flowAmount
                                            : adapter.flowControl == 2 ? adapter.currentFlowAmount
                                                                       : 0;
                if (amount != 0 && count == amount) {
                    count = 0;
                    batch.flush();
                    if (clk.now() - frameStart < frameSeconds - 0.002)
                        clk.sleepOneMillisecond();
                }
            };
            // Redundant mode sends the video twice, each pass in a new interleaved column and row
            // order.
            for (int pass = redundant ? 2 : 1; pass > 0; --pass) {
                interleave.nextPass(wide, high);
                if (positionsDropped)
                    continue;
                // The packet index is the outermost loop, so every tile gets packet 0 before any
                // gets packet 1.
                for (std::uint32_t p = 0; p < maxPackets; ++p) {
                    for (std::int32_t x = 0; x < wide; ++x) {
                        for (std::int32_t y = 0; y < high; ++y) {
                            const std::int32_t col = redundant ? interleave.columnOf(x, wide) : x;
                            const std::int32_t row = redundant ? interleave.rowOf(y, high) : y;
                            for (const Lane& lane : lanes) {
                                if (!lane.video || p >= lane.packets)
                                    continue;
                                // Same column-major index as mapCells uses.
                                const Cell& cell = lane.cells[static_cast<std::size_t>(col) * static_cast<std::size_t>(high) +
                                                              static_cast<std::size_t>(row)];
                                if (cell.tile < 0)
                                    continue;
                                const std::uint8_t* packet =
                                    lane.view.slot(static_cast<std::size_t>(cell.tile) * lane.packets + p);
                                // Packets with a pixel count of zero are not sent.
                                if (packet == nullptr || wire::getU16(packet, VideoPacket::kPixelCount) == 0)
                                    continue;
                                batch.add(packet, lane.length(p), cell.endpoint);
                                pace();
                            }
                        }
                    }
                }
            }
            // The last batch goes out before the views are released, since the batch holds
            // pointers into them.
            batch.flush();
            for (Lane& lane : lanes)
                lane.view = PacketSet::View{};
            // Guarded because the counter array may be smaller than the adapter index.
            if (static_cast<std::size_t>(adapterIndex) < transferFrameCount_)
                transferFramesDone_[adapterIndex].fetch_add(1);

            // 14.-15. Transfer time and automatic flow control.
            transferTime = clk.now() - frameStart;
            timingOf.transferTime.add(transferTime);
            const std::uint64_t dropped = device->droppedSends();
            // A frame counts as late when it overran the frame length or when the device dropped
            // sends since the last frame.
            if (transferTime > frameSeconds || dropped != timingOf.droppedSends.load(std::memory_order_relaxed))
                timingOf.lateFrames.fetch_add(1, std::memory_order_relaxed);
            timingOf.droppedSends.store(dropped, std::memory_order_relaxed);
            // The automatic amount is adjusted only after the first two frames, from the averaged
            // transfer time.
            if (adapter.flowControl == 2 && adapter.framesSent > 2) {
                adapter.currentFlowAmount = nextAutoFlowAmount(
                    adapter.currentFlowAmount, pacingTotal(adapter), frameSeconds, timingOf.transferTime.average(),
                    timing.flowBackoff.load(std::memory_order_relaxed), timing.flowWindow.load(std::memory_order_relaxed));
            }
        }
        log("transfer thread " + std::to_string(adapterIndex) + " exited...", LogLevel::Plain);
    } catch (const std::exception& e) {
        // Any exception stops the whole engine, not just this adapter.
        forceStop();
        log(std::string("Exception thrown in transfer thread: ") + e.what(), LogLevel::Error);
    } catch (...) {
        forceStop();
        log("Exception thrown in transfer thread: unknown exception", LogLevel::Error);
    }
    // Reached after a normal exit or an exception, but not after the early return on a failed
    // bind.
    if (device)
        device->close();
}

} // namespace tavrel
