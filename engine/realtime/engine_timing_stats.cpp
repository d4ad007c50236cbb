/*
 * Function-local statics give one stats record and one mutex per process, built on first use.
 */
#include "engine/realtime/engine_timing_stats.h"

namespace tavrel {

EngineTimingStats& engineTimingStats()
{
    static EngineTimingStats stats;
    return stats;
}

std::mutex& timingStatsMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace tavrel
