#pragma once
// Around a test whose main window starts the health monitor and the tile server: neither
// outlives the test, so the next window of the same process makes its own monitor with hooks
// that lead to it.

#include "tiles/adapter_registry.h"
#include "tiles/tile_monitor.h"

namespace tavrel::test {

struct HealthMonitorGuard {
    HealthMonitorGuard() { clear(); }
    ~HealthMonitorGuard() { clear(); }
    HealthMonitorGuard(const HealthMonitorGuard&) = delete;
    HealthMonitorGuard& operator=(const HealthMonitorGuard&) = delete;

    static void clear()
    {
        AdapterRegistry& registry = adapterRegistry();
        registry.stopTileServer();
        registry.deleteTileServer();
        // Destroying the monitor joins its I/O threads.
        registry.replaceHealthMonitor(nullptr);
    }
};

} // namespace tavrel::test
