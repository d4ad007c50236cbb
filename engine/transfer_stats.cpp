/*
 * Keeps a fixed table of per-adapter timing records and one process-wide jitter record guarded by
 * its own mutex. The jitter record measures how far apart frames of the same tick start.
 * nextAutoFlowAmount picks the next auto-flow amount from the slack between frame time and average
 * transfer time.
 */
#include "engine/transfer_stats.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tavrel {

namespace {
std::array<AdapterTiming, kAdapterStatsCount> adapterTimings;
}

AdapterTiming* adapterTiming(std::int32_t adapterIndex)
{
    // Answers null for any index outside 0..kAdapterStatsCount-1 rather than throwing.
    if (adapterIndex < 0 || static_cast<std::size_t>(adapterIndex) >= adapterTimings.size())
        return nullptr;
    return &adapterTimings[static_cast<std::size_t>(adapterIndex)];
}

void TransferJitter::frameStarted(std::int32_t tick, double now)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The first call with a new tick only records its start. Each later call with that tick
    // measures its distance from that start: 0.004 s counts as a delay but not a drop.
    if (tick != firstTick) {
        firstTick = tick;
        firstStart = now;
        return;
    }
    const double d = std::fabs(firstStart - now);
    if (d > 0.002)
        vsyncDelays.fetch_add(1, std::memory_order_relaxed);
    if (d > 0.015)
        vsyncDrops.fetch_add(1, std::memory_order_relaxed);
    jitter.add(d);
}

void TransferJitter::reset()
{
    std::lock_guard<std::mutex> guard(mutex);
    jitter.reset();
    vsyncDelays.store(0);
    vsyncDrops.store(0);
    firstTick = -1;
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
    // The slack is frameSeconds less averageTransfer, so a positive slack is unused frame time.
    const double slack = frameSeconds - averageTransfer;
    if (slack > backoff) {
        const auto slackMs = static_cast<std::int32_t>(slack * 1000);
        // Starting from zero, the amount is total divided by the slack in milliseconds: total 600
        // with 20 ms of slack gives 30, and never less than 1.
        if (amount == 0)
            return std::max(1, slackMs > 0 ? total / slackMs : total);
        // Steps down only while the slack, less the added milliseconds of one step fewer, stays
        // above backoff - window. With total 600 and amount 3, the step costs 300 - 200 = 100 ms.
        if (amount > 1 && slack - (total / (amount - 1) - total / amount) * 0.001 > backoff - window)
            return amount - 1;
        return amount;
    }
    // Below the lower edge a nonzero amount rises by one. Between backoff - window and backoff the
    // amount is kept.
    if (slack < backoff - window && amount != 0)
        return amount + 1;
    return amount;
}

} // namespace tavrel
