#pragma once
// The health monitor's clocks. Its intervals run on the monotonic clock, so a stepped system
// clock neither freezes them nor fires them all at once; the wall clock only stamps what is
// reported (reply times, feed values). Tests derive to drive both.

#include <chrono>
#include <cstdint>

namespace tavrel {

// 100 ns units since 1970 (UTC).
using MonitorTime = std::int64_t;
constexpr MonitorTime kTicksPerSecond = 10000000;
MonitorTime monitorNow();

class MonitorClock {
public:
    virtual ~MonitorClock() = default;
    // 100 ns units of the monotonic clock.
    virtual MonitorTime steady() const;
    // 100 ns units since 1970 (UTC).
    virtual MonitorTime wall() const;
};

constexpr MonitorTime monitorMs(std::int64_t ms) { return ms * (kTicksPerSecond / 1000); }
constexpr MonitorTime monitorSeconds(std::int64_t s) { return s * kTicksPerSecond; }

inline std::chrono::system_clock::time_point toSystemTime(MonitorTime wall)
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>(wall)));
}

} // namespace tavrel
