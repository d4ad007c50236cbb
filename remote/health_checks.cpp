// The check passes of the tick (engine stopped: idle; engine running: tiles). The checks
// themselves come with the error registry's rules; until then a pass only tells its watcher.

#include "remote/health_monitor.h"

namespace tavrel {

void HealthMonitor::runIdleChecks()
{
    if (const auto watch = hooks().idleChecks)
        watch();
}

void HealthMonitor::runTileChecks()
{
    if (const auto watch = hooks().tileChecks)
        watch();
}

} // namespace tavrel
