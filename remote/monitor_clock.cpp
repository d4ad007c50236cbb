/*
 * Samples the steady and system clocks as whole counts of 100 ns ticks.
 */
#include "remote/monitor_clock.h"

namespace tavrel {

MonitorTime MonitorClock::steady() const
{
    using namespace std::chrono;
    // duration_cast truncates toward zero, so any native tick finer than 100 ns is dropped.
    return duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(steady_clock::now().time_since_epoch())
        .count();
}

MonitorTime MonitorClock::wall() const { return monitorNow(); }

MonitorTime monitorNow()
{
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
               system_clock::now().time_since_epoch())
        .count();
}

} // namespace tavrel
