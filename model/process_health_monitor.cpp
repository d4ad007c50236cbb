/*
 * Looks up the adapter registry's health monitor, either under the caller's lock or taking the
 * registry's shared lock.
 */
#include "model/process_health_monitor.h"

#include "remote/health_monitor.h"
#include "tiles/adapter_registry.h"

#include <shared_mutex>

namespace tavrel {

HealthMonitor* registryHealthMonitor()
{
    // Null when the registry holds no monitor or one of another type.
    return dynamic_cast<HealthMonitor*>(adapterRegistry().healthMonitor.get());
}

HealthMonitor* processHealthMonitor()
{
    std::shared_lock<std::shared_mutex> guard(adapterRegistry().lock);
    return registryHealthMonitor();
}

} // namespace tavrel
