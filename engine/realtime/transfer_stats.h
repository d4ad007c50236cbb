#pragma once
// Timing figures the transfer threads keep for the status report: per adapter (the first
// kAdapterStatsCount adapters of the list) the frame-interval and transfer-time averages, and for
// all of them together how far apart the adapters start the same tick.

#include "engine/realtime/running_average.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavrel {

constexpr std::size_t kAdapterStatsCount = 16;

struct AdapterTiming {
    RunningAverage frameInterval{0.01};
    RunningAverage transferTime{0.1};
    // Datagrams the adapter's device dropped because its socket stayed full until the frame's end.
    std::atomic<std::uint64_t> droppedSends{0};
    // Frames that did not make it whole and on time: the transfer outlasted the frame time, or a
    // datagram was dropped.
    std::atomic<std::uint64_t> lateFrames{0};
};

// An adapter's frame figures as its transfer thread last published them.
struct TransmitFigures {
    std::uint64_t frames = 0; // frames published so far
    double interval = 0.0;    // between the last two frame starts
    double average = 0.0;     // of that interval
    double transfer = 0.0;    // of the frame before
};

// Where a transfer thread leaves its figures every frame with atomic stores only (no lock, no
// allocation, nothing queued to another thread); readers take the newest at their own pace.
class TransmitTimes {
public:
    void publish(double interval, double average, double transfer);
    // A consistent set: retried while a publication is under way.
    TransmitFigures read() const;

private:
    std::atomic<std::uint64_t> sequence_{0}; // odd while a publication is under way
    std::atomic<double> interval_{0.0};
    std::atomic<double> average_{0.0};
    std::atomic<double> transfer_{0.0};
};

// The table of the first kAdapterStatsCount adapters, made at start-up: each transfer-time
// filter at no samples, average 0, factor 0.1.
std::array<AdapterTiming, kAdapterStatsCount>& adapterTimingTable();
// The table entry of an adapter index; null for an index outside the table (such adapters run
// without statistics).
AdapterTiming* adapterTiming(std::int32_t adapterIndex);

// How far apart the transfer threads start the frame of one tick.
struct TransferJitter {
    std::mutex mutex; // the timing-statistics mutex; guards the first tick and start
    RunningAverage jitter;
    std::atomic<std::uint64_t> vsyncDelays{0}; // starts more than 2 ms after the first thread's
    std::atomic<std::uint64_t> vsyncDrops{0};  // more than 15 ms after
    bool anyTick = false; // firstTick is set
    std::uint64_t firstTick = 0;
    double firstStart = 0.0;

    // One thread starts a frame for `tick` at `now`.
    void frameStarted(std::uint64_t tick, double now);
    // A new engine run: nothing recorded.
    void reset();
};
TransferJitter& transferJitter();

} // namespace tavrel

namespace tavrel {

// Automatic flow control after a frame: the packets sent between two 1 ms pauses, from the frame
// time T, the transfer-time average J and the adapter's pacing total (packets per frame). With
// more slack (T - J) than `backoff` the amount drops by one while one more pause still leaves
// more than backoff - window (0 becomes total / whole ms of slack); with less slack than that the
// amount grows by one. Never below 1 once set.
std::int32_t nextAutoFlowAmount(std::int32_t amount, std::int32_t pacingTotal, double frameSeconds,
                                double averageTransfer, double backoff, double window);

} // namespace tavrel

namespace tavrel {

// Where each pass of the redundant sends starts in the adapter's grid: every pass moves the first
// cell 31 columns and 27 rows on, so that the second copy of a packet goes out in another order.
struct InterleaveOffsets {
    std::int32_t column = 0;
    std::int32_t row = 0;

    // Leaves both offsets inside the grid, whatever they were.
    void nextPass(std::int32_t wide, std::int32_t high);
    // The cell visited at (x, y) of the pass (x < wide, y < high), inside the grid.
    std::int32_t columnOf(std::int32_t x, std::int32_t wide) const { return (x + column) % wide; }
    std::int32_t rowOf(std::int32_t y, std::int32_t high) const { return (y + row) % high; }
};

} // namespace tavrel
