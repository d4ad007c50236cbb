#pragma once
// The health monitor of the process's adapter registry, for those that read its records.

namespace tavrel {

class HealthMonitor;

// The registry's monitor, or null; the caller holds the registry's lock.
HealthMonitor* registryHealthMonitor();
// The same, taking the registry's lock for the look-up (the monitor lives as long as the program).
HealthMonitor* processHealthMonitor();

} // namespace tavrel
