/*
 * Keeps per-adapter timing figures and the cross-adapter start jitter for the status report, plus
 * two helpers of the transfer loop. The adapter table and the jitter record are function-local
 * statics, created on first call. TransmitTimes is a sequence lock: the publisher makes the
 * counter odd, writes the three figures and makes it even again. Readers retry until they see the
 * same even count before and after reading. nextAutoFlowAmount moves the flow amount by at most
 * one per call, except from 0, and InterleaveOffsets keeps the redundant-send start cell inside
 * the grid.
 */
#include "engine/realtime/transfer_stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace tavrel {

std::array<AdapterTiming, kAdapterStatsCount>& adapterTimingTable()
{
    // The elements are built in place, since RunningAverage cannot be copied.
    static std::array<AdapterTiming, kAdapterStatsCount> table;
    return table;
}

AdapterTiming* adapterTiming(std::int32_t adapterIndex)
{
    auto& table = adapterTimingTable();
    // Checked before the unsigned cast, so a negative index cannot wrap into a large one.
    if (adapterIndex < 0 || static_cast<std::size_t>(adapterIndex) >= table.size())
        return nullptr;
    return &table[static_cast<std::size_t>(adapterIndex)];
}

void TransmitTimes::publish(double interval, double average, double transfer)
{
    // A plain load and store rather than an increment, so only one thread may publish into each
    // TransmitTimes.
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // The fence keeps the figure stores from being seen before the odd count.
    std::atomic_thread_fence(std::memory_order_release);
    interval_.store(interval, std::memory_order_relaxed);
    average_.store(average, std::memory_order_relaxed);
    transfer_.store(transfer, std::memory_order_relaxed);
    sequence_.store(s + 2, std::memory_order_release);
}

TransmitFigures TransmitTimes::read() const
{
    for (;;) {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        TransmitFigures f;
        f.interval = interval_.load(std::memory_order_relaxed);
        f.average = average_.load(std::memory_order_relaxed);
        f.transfer = transfer_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && sequence_.load(std::memory_order_relaxed) == before) {
            // Each publication adds 2, so half the even count is the number of publications.
            f.frames = before / 2;
            return f;
        }
        std::this_thread::yield();
    }
}

void TransferJitter::frameStarted(std::uint64_t tick, double now)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The first report of a tick, or any report with a different tick (older ones included),
    // restarts the measurement from that thread's start.
    if (!anyTick || tick != firstTick) {
        anyTick = true;
        firstTick = tick;
        firstStart = now;
        return;
    }
    const double d = std::fabs(firstStart - now);
    // A start 20 ms after the first counts once as a delay and once as a drop, and adds 0.020 to
    // the average.
    if (d > 0.002)
        vsyncDelays.fetch_add(1, std::memory_order_relaxed);
    if (d > 0.015)
        vsyncDrops.fetch_add(1, std::memory_order_relaxed);
    // Under the mutex, so the average has one adder at a time, as RunningAverage needs.
    jitter.add(d);
}

void TransferJitter::reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    jitter.reset();
    vsyncDelays.store(0);
    vsyncDrops.store(0);
    anyTick = false;
    firstTick = 0;
    firstStart = 0.0;
}

TransferJitter& transferJitter()
{
    static TransferJitter jitter;
    return jitter;
}

} // namespace tavrel

namespace tavrel {

std::int32_t nextAutoFlowAmount(std::int32_t amount, std::int32_t total, double frameSeconds, double averageTransfer,
                                double backoff, double window)
{
    const double slack = frameSeconds - averageTransfer;
    if (slack > backoff) {
        const auto slackMs = static_cast<std::int32_t>(slack * 1000);
        if (amount == 0)
            return std::max(1, slackMs > 0 ? total / slackMs : total);
        // Lowering the amount adds pauses: with total 100, going from 10 to 9 raises the pauses
        // from 10 to 11 and costs 1 ms. With slack 5 ms, backoff 3 ms and window 1 ms, 4 ms > 2
        // ms, so 9 is returned.
        if (amount > 1 && slack - (total / (amount - 1) - total / amount) * 0.001 > backoff - window)
            return amount - 1;
        return amount;
    }
    // An amount of 0 stays 0 here; only the slack branch sets it.
    if (slack < backoff - window && amount != 0)
        return amount + 1;
    return amount;
}

} // namespace tavrel

namespace tavrel {

namespace {
// (offset + step) mod extent, in 0..extent - 1 for any offset.
std::int32_t stepWithin(std::int32_t offset, std::int32_t step, std::int32_t extent)
{
    // A zero or negative extent returns 0 rather than dividing by zero.
    if (extent <= 0)
        return 0;
    // Example: offset -5, step 31, extent 10 gives -5 % 10 = -5, plus 31 is 26, and 26 % 10 is 6.
    const std::int64_t r = (std::int64_t{offset} % extent + step) % extent;
    return static_cast<std::int32_t>(r < 0 ? r + extent : r);
}
} // namespace

void InterleaveOffsets::nextPass(std::int32_t wide, std::int32_t high)
{
    // Kept within the grid: a sum that only grows overflows after some days of redundant sends.
    column = stepWithin(column, 31, wide);
    row = stepWithin(row, 27, high);
}

} // namespace tavrel
