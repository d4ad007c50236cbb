#pragma once
// A health-monitor clock the test moves by hand; it counts the monotonic reads, which each tick
// pass makes first, so a test can wait until passes ran at the new time.

#include "remote/monitor_clock.h"

#include <atomic>

namespace tavrel::test {

class ManualMonitorClock : public MonitorClock {
public:
    MonitorTime steady() const override
    {
        ++reads;
        return steadyNow.load();
    }
    MonitorTime wall() const override { return wallNow.load(); }

    std::atomic<MonitorTime> steadyNow{1000 * kTicksPerSecond};
    std::atomic<MonitorTime> wallNow{1700000000 * kTicksPerSecond};
    mutable std::atomic<long> reads{0};
};

} // namespace tavrel::test
