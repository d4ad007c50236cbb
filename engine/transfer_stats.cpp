#include "engine/transfer_stats.h"

#include <array>
#include <cmath>

namespace tavrel {

namespace {
std::array<AdapterTiming, kAdapterStatsCount> adapterTimings;
}

AdapterTiming* adapterTiming(std::int32_t adapterIndex)
{
    if (adapterIndex < 0 || static_cast<std::size_t>(adapterIndex) >= adapterTimings.size())
        return nullptr;
    return &adapterTimings[static_cast<std::size_t>(adapterIndex)];
}

void TransferJitter::frameStarted(std::int32_t tick, double now)
{
    std::lock_guard<std::mutex> guard(mutex);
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
