#pragma once
// A health monitor for tests that set error conditions by hand: its first pass checks the
// controller at once (and finds no daemon); once that is over, the registry is emptied, and as
// its clock stands still no later pass adds a condition of its own. Null when the first pass
// never came.

#include "remote/error_registry.h"
#include "remote/health_monitor.h"
#include "tests/support/manual_monitor_clock.h"
#include "tests/support/wait_for.h"

#include <memory>
#include <mutex>

namespace tavrel::test {

inline std::unique_ptr<HealthMonitor> quietHealthMonitor()
{
    auto clock = std::make_shared<ManualMonitorClock>();
    auto monitor = std::make_unique<HealthMonitor>(clock);
    // A few passes later the first one is over.
    if (!waitFor([&] { return clock->reads.load() >= 8; }, 30))
        return nullptr;
    std::lock_guard<std::mutex> guard(monitor->registryMutex);
    errorRegistry().reset();
    return monitor;
}

} // namespace tavrel::test
